// Shared by the file store tests: every test starts with fresh doubles and a
// free slot table, and can read the sample programs.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "control/reset.h"
#include "filestore/slots.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_files.h"

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A program just started, set up for these tests; also the start of each case
  // in a table of cases.
  virtual void Fresh() {
    // The doubles drop every block and handle, so the table only needs clearing.
    fake::ResetAll();
    ResetEngine();
  }
};

// The bytes of a sample program in tests/data.
inline std::string SampleBytes(const std::string& name) {
  std::ifstream in(std::string(VARNOLIX_SAMPLES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// n bytes that differ from their neighbours, so a byte in the wrong place shows.
inline std::string Pattern(size_t n, unsigned seed = 0) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = char('a' + (i * 7 + i / 26 + seed) % 26);
  return bytes;
}
