// The tool as bench_startup starts it: zel-flash's own main, linked as zel-flash is.
#include "zelflashmain.h"

int main(int argc, char **argv)
{
    return zelFlashMain(argc, argv);
}
