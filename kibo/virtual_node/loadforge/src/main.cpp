#include "loadforge.h"

int main(int argc, char** argv) {
    return loadforge::Main(argc, argv);
}
