#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "ArkelleService: not built yet\n");
    return 1;
}
