// Generator run by the build: packs the files named in a list (one path relative to the UI
// folder per line) into the C++ source of the embedded asset table.
//   velmora-asset-pack <ui folder> <list file> <output .cpp>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "asset_pack.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: velmora-asset-pack <ui folder> <list file> <output .cpp>\n";
    return 2;
  }
  std::ifstream list(argv[2]);
  if (!list) {
    std::cerr << "velmora-asset-pack: cannot read " << argv[2] << '\n';
    return 1;
  }
  std::vector<std::string> paths;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  const auto packed = velmora::assets::pack::pack_files(argv[1], paths);
  if (!packed) {
    std::cerr << "velmora-asset-pack: " << packed.error() << '\n';
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << velmora::assets::pack::emit_table_source(packed.value());
  out.close();
  if (!out) {
    std::cerr << "velmora-asset-pack: cannot write " << argv[3] << '\n';
    return 1;
  }
  return 0;
}
