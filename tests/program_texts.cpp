/*
 * Loads the fixture once into a map from each entry's name to its bytes, each useful line being
 * "name=" followed by pairs of hex digits. program_text answers every lookup from that map, and a
 * name the fixture lacks ends the test program with status 1.
 */
#include "program_texts.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace {

std::map<std::string, std::string> read_fixture()
{
  std::map<std::string, std::string> texts;
  std::ifstream file(INTEGRAL_PROGRAM_TEXTS);
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos)
      continue;
    std::string bytes;
    // Each two hex digits after '=' become one byte; a last odd digit is dropped, so "x=41420"
    // gives "AB".
    for (std::size_t at = equals + 1; at + 1 < line.size(); at += 2)
      bytes += static_cast<char>(std::stoi(line.substr(at, 2), nullptr, 16));
    texts[line.substr(0, equals)] = bytes;
  }
  return texts;
}

} // namespace

std::string program_text(const char* name)
{
  // A function-local static, so the file is read on the first call only, even though the header's
  // inline constants call this during static initialisation.
  static const std::map<std::string, std::string> texts = read_fixture();
  const auto found = texts.find(name);
  if (found == texts.end()) {
    std::fprintf(stderr, "%s: no text \"%s\"\n", INTEGRAL_PROGRAM_TEXTS, name);
    std::exit(1);
  }
  return found->second;
}
