#pragma once
// One QApplication for a whole test program, made before its first test and gone after its
// last. A program registers it once:
//   ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace norvex::testing {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "norvex_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

}  // namespace norvex::testing
