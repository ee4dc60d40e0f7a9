// velomark_artwork: draws the editor's images.
//
//   velomark_artwork OUTPUT-FOLDER           write the 26 images into the folder
//   velomark_artwork --preview OUT.png [--live]
//                                            compose the editor from them into one picture
#include "tools/artwork/Artwork.h"

#include <cstdio>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: velomark_artwork OUTPUT-FOLDER\n"
                       "       velomark_artwork --preview OUT.png [--live]\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::string error;
  if (argc >= 3 && std::string(argv[1]) == "--preview") {
    bool live = false;
    for (int i = 3; i < argc; ++i) {
      if (std::string(argv[i]) == "--live")
        live = true;
      else
        return Usage();
    }
    if (!artwork::WritePreview(argv[2], live, error)) {
      std::fprintf(stderr, "velomark_artwork: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-')
    return Usage();
  if (!artwork::WriteImages(argv[1], error)) {
    std::fprintf(stderr, "velomark_artwork: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
