// The library as a host sees it: loaded with dlopen, the two functions bound by name.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "VexoDb.h"

namespace {

class FrameHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(VEXODB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library_) << dlerror();
    createDataBase_ = reinterpret_cast<CreateDataBaseFunction>(dlsym(library_, "CreateDataBase"));
    getInterfaceVersion_ = reinterpret_cast<GetInterfaceVersionFunction>(dlsym(library_, "GetInterfaceVersion"));
    ASSERT_NE(nullptr, createDataBase_);
    ASSERT_NE(nullptr, getInterfaceVersion_);
  }

  void TearDown() override {
    if (library_ != nullptr) dlclose(library_);
  }

  void* library_ = nullptr;
  CreateDataBaseFunction createDataBase_ = nullptr;
  GetInterfaceVersionFunction getInterfaceVersion_ = nullptr;
};

TEST_F(FrameHostTest, InterfaceVersionIs2000) { EXPECT_EQ(2000, getInterfaceVersion_()); }

TEST_F(FrameHostTest, ManagerAnswersItsArgumentAndStateCodes) {
  IDataBase* db = createDataBase_();
  ASSERT_NE(nullptr, db);
  EXPECT_EQ(VDB_ERR_ARGUMENT, db->Create(nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, db->Open(nullptr));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db->Close());
  int anything = 0;
  int other = 0;
  EXPECT_EQ(VDB_ERR_ARGUMENT, db->Reserved(nullptr));
  EXPECT_EQ(VDB_ERR_NOT_SUPPORTED, db->Reserved(&anything));
  EXPECT_EQ(VDB_ERR_ARGUMENT, db->ReservedPair(&anything, nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, db->ReservedPair(nullptr, &other));
  EXPECT_EQ(VDB_ERR_ARGUMENT, db->ReservedPair(nullptr, nullptr));
  EXPECT_EQ(VDB_ERR_NOT_SUPPORTED, db->ReservedPair(&anything, &other));
  // Failed calls leave the manager closed.
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db->Close());
  delete db;  // through the virtual destructor

  IDataBase* first = createDataBase_();
  IDataBase* second = createDataBase_();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  delete second;
  delete first;
}

// The library exports its two functions and no other code.
TEST_F(FrameHostTest, ExportsExactlyTheTwoFunctions) {
  std::string command = std::string(VEXODB_NM_TOOL) + " -D --defined-only '" + VEXODB_LIBRARY_PATH + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe) << command;
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  ASSERT_EQ(0, pclose(pipe)) << command << "\n" << output;

  std::set<std::string> code;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    // Text symbols, strong or weak: functions a host could call.
    if (type == "T" || type == "t" || type == "W" || type == "i") code.insert(name);
  }
  EXPECT_EQ((std::set<std::string>{"CreateDataBase", "GetInterfaceVersion"}), code) << output;
}

}  // namespace
