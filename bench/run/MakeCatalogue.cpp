// Makes a catalogue the way the program does and lists source folders in it, for the backup
// benchmark: make_catalogue <db.sqlite> <source folder>...
#include <cstdio>
#include <memory>
#include <string>

#include "engine/catalogue/Catalogue.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_catalogue <db.sqlite> <source folder>...\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(argv[1], &error);
    if (!catalogue) {
        std::fprintf(stderr, "make_catalogue: %s\n", error.c_str());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        if (!catalogue->InsertSourceFolder(argv[i])) {
            std::fprintf(stderr, "make_catalogue: cannot add %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
