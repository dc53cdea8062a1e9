// Remote requests: a punched program whose number is the request program's
// (O9999 unless the machine says otherwise) asks for a program instead of
// being stored. Its comment words name what: (PRG=1234) the program stored
// under that number, (PRG=name) a file of that plain name, (PRG=DIRLIST) a
// listing of the program folder, and (BL=N1200) a start at that block.
// What a request names is looked up only inside the machine's program
// folder: anything that would leave it is refused.
#pragma once
#include <string>

#include "service/config.h"

namespace serve {

struct Request {
  bool isRequest = false;  // the program is a request at all
  bool listing = false;    // (PRG=DIRLIST)
  std::string program;     // what PRG names
  std::string block;       // "N1200"; empty: from the start
  std::string error;       // a request that cannot be answered: why
};

Request ParseRequest(const std::string& content, const RequestForm& form);

// The file a request names in folder: for digits O1234.nc, then 1234.nc
// (any case of the O and the extension); else the plain name itself. An
// empty path with why: refused (a path, .., a link or name leaving the
// folder, not a plain file) or unknown (nothing of that name).
struct Resolved {
  std::string path;
  bool refused = false;  // outside the folder or not a plain name: logged as refused
  std::string why;
};
Resolved ResolveProgram(const std::string& folder, const std::string& name);

// The program folder as a program of comment lines: one line per file, with
// its size, in name order.
std::string Listing(const std::string& folder, const std::string& machine);

// The program from the block that starts with block: the lines before its
// first N block stay (the tape's %, the number, comments), then the lines
// from that block on. false when no line starts with that block.
bool FromBlock(const std::string& program, const std::string& block, std::string* out);

}  // namespace serve
