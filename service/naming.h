// Where a punched program lands: its program number from its first lines
// (O1234, or :1234 in ISO), a name from the machine's pattern, and the store
// itself: the temporary file takes the name by rename, an existing different
// file of that name is kept as a time-stamped backup first, an identical one
// makes the new copy "unchanged". Nothing is overwritten silently.
#pragma once
#include <ctime>
#include <string>

namespace serve {

// The digits of the program number as written ("0012" for O0012), or empty
// when the program has none before its first block.
std::string ProgramNumber(const std::string& content);

// "20261213-094501" in local time.
std::string Stamp(time_t t);

// A pattern with {number}, {machine} and {stamp} filled in.
std::string FillPattern(const std::string& pattern, const std::string& number, const std::string& machine,
                        const std::string& stamp);

// "O1234.nc" for a reception that ended badly: "O1234.aborted-20261213-094501.nc".
std::string IncompleteName(const std::string& name, const std::string& result, const std::string& stamp);

// "O1234.20261213-094501.nc": the name a replaced file is kept under.
std::string BackupName(const std::string& name, const std::string& stamp);

struct StoreResult {
  std::string path;        // where the program is now
  std::string backup;      // where the file it replaced is kept; empty when none
  bool unchanged = false;  // identical to the file there; the temporary file is gone
  std::string error;       // empty when stored
};

// Puts the temporary file temp (in folder) in place as folder/name. keep:
// backups kept of that name, the oldest going first; 0 keeps all.
StoreResult StoreProgram(const std::string& temp, const std::string& folder, const std::string& name,
                         int keepBackups);

// Moves temp to folder/name, or to name-2, name-3 ... when name is taken.
StoreResult StoreUnique(const std::string& temp, const std::string& folder, const std::string& name);

}  // namespace serve
