// The file and memory doubles: files kept in memory by path, a disk that can
// fill up, and global memory that can run out.
//
// Handles behave like the Linux ones: small non-negative numbers, the lowest
// free one first, HFILE_ERROR for an open that fails; the access mode of an
// open is enforced. Writes past the end of a file fill the gap with zeros.
#pragma once
#include <string>
#include <string_view>

namespace fake {
// Creates or replaces a file.
void SetFile(const std::string& path, std::string_view contents);
// The file's bytes as they are now; "" when missing.
std::string FileContents(const std::string& path);
bool FileExists(const std::string& path);
// Bytes by which files may still grow in all; -1 = unlimited (the default).
// A write that would grow files beyond it is short: it writes what fits.
// Cutting a file back gives no space back; extending it with _lwrite(0)
// makes a hole and takes none.
void SetDiskSpace(long bytes);
// Handles open now (a test that closes what it opens ends with 0).
int OpenFileCount();

// GlobalAlloc fails after n more successes; -1 = never (the default).
void FailAllocationsAfter(int n);
// Memory blocks allocated and not freed yet.
int LiveBlocks();
}  // namespace fake
