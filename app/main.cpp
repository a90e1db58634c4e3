#include "zelflashmain.h"

int main(int argc, char **argv)
{
    return zelFlashMain(argc, argv);
}
