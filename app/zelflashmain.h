#pragma once

// zel-flash's whole run, from the arguments to the exit code: what main() does, in the library so
// that a start-up benchmark runs exactly the same steps.
int zelFlashMain(int argc, char **argv);
