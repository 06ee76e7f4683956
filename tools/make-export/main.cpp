#include <cstdio>

int main() {
    std::fprintf(stderr, "make-export: not built yet\n");
    return 1;
}
