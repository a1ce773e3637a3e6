// Writes a document made from the flag table on stdout, for the package:
//   gen_flag_docs man DATE             the man page, dated DATE
//   gen_flag_docs config [ROW]...      the config file; ROWs are given by
//                                      the service's command line

#include <cstdio>
#include <string>
#include <vector>

#include "host/config/flag_docs.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string text;
  if (args.size() == 2 && args[0] == "man") {
    text = studio_host::ManPage(args[1]);
  } else if (!args.empty() && args[0] == "config") {
    text = studio_host::ConfigTemplate({args.begin() + 1, args.end()});
  } else {
    std::fputs("usage: gen_flag_docs man DATE | gen_flag_docs config [ROW]...\n", stderr);
    return 2;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
