// Writes the page commands' schema, as the command table declares it, to the file named by the
// first argument. The build runs it; the page tests check the page's calls against the file.
#include <cstdio>
#include <fstream>

#include "commands/command_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vostal-command-schema <output.json>\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << vostal::command_schema_json(vostal::command_table()).dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "vostal-command-schema: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
