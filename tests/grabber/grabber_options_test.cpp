// The grabber's command line: every option of the convention, both value forms, and a clear
// refusal of what does not read.

#include "grabber/grabber_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvex::grabber {
namespace {

// One command line that must be accepted, with the values ParseOptions has to give for it. The
// rows below are filled by position, so the order of these fields is the order of the table's
// columns.
struct Case {
  std::vector<std::string> args;
  Mode mode;
  // Without --days this stays nullopt rather than some number, so a caller can tell "not given"
  // from a count of days.
  std::optional<int> days;
  int offset;
  std::string config_file;
  std::string output;
  bool quiet;
};

TEST(GrabberOptions, EveryOptionReadsInBothForms) {
  const std::string home_config = "/home/me/.xmltv/tv_grab_jp_norvex4.conf";
  const Case cases[] = {
      {{}, Mode::kGrab, std::nullopt, 0, home_config, "", false},
      {{"--days", "2", "--offset", "1"}, Mode::kGrab, 2, 1, home_config, "", false},
      {{"--days=3", "--offset=0", "--quiet"}, Mode::kGrab, 3, 0, home_config, "", true},
      {{"--output", "g.xml", "--config-file", "c.conf"},
       Mode::kGrab,
       std::nullopt,
       0,
       "c.conf",
       "g.xml",
       false},
      {{"--config-file=c.conf", "--configure"},
       Mode::kConfigure,
       std::nullopt,
       0,
       "c.conf",
       "",
       false},
      {{"--description"}, Mode::kDescription, std::nullopt, 0, home_config, "", false},
      {{"--version"}, Mode::kVersion, std::nullopt, 0, home_config, "", false},
      {{"--capabilities"}, Mode::kCapabilities, std::nullopt, 0, home_config, "", false},
      {{"--list-channels", "--output", "c.xml"},
       Mode::kListChannels,
       std::nullopt,
       0,
       home_config,
       "c.xml",
       false},
      // --help wins wherever it stands.
      {{"--configure", "--help"}, Mode::kHelp, std::nullopt, 0, home_config, "", false},
      {{"--offset", "12", "--days", "9999"}, Mode::kGrab, 9999, 12, home_config, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedOptions parsed = ParseOptions(c.args, "/home/me");
    // This has to be an ASSERT: the lines below dereference parsed.options, which holds no value
    // when the arguments were refused.
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    EXPECT_EQ(parsed.options->mode, c.mode);
    EXPECT_EQ(parsed.options->days, c.days);
    EXPECT_EQ(parsed.options->offset, c.offset);
    EXPECT_EQ(parsed.options->config_file, c.config_file);
    EXPECT_EQ(parsed.options->output, c.output);
    EXPECT_EQ(parsed.options->quiet, c.quiet);
  }
}

TEST(GrabberOptions, WhatDoesNotReadIsOneLineNamingTheOption) {
  struct Bad {
    std::vector<std::string> args;
    // Text the error must contain: the option's name, or for the rows with control characters the
    // argument in its escaped form.
    std::string named;
  };
  // With the accepted rows of the test above, these pin the edges of the ranges: --days takes 9999
  // but neither 0 nor 10000, and --offset takes 0 but not -1. A flag such as --quiet is refused
  // when a value is attached to it.
  const Bad cases[] = {
      {{"--days", "0"}, "--days"},
      {{"--days", "-1"}, "--days"},
      {{"--days", "two"}, "--days"},
      {{"--days=1.5"}, "--days"},
      {{"--offset", "-1"}, "--offset"},
      {{"--offset", ""}, "--offset"},
      {{"--days", "10000"}, "--days"},
      {{"--days"}, "--days"},
      {{"--output="}, "--output"},
      {{"--config-file"}, "--config-file"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"-x"}, "-x"},
      {{"--quiet=yes"}, "--quiet"},
      {{"--version=2"}, "--version"},
      // Control characters of an argument are shown as escapes, so the line stays one.
      {{"6\n"}, "6\\n"},
      {{"--days", "1\r\n"}, "1\\r\\n"},
      {{"--x\x1b[2J"}, "--x\\x1b[2J"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedOptions parsed = ParseOptions(c.args, "/home/me");
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_NE(parsed.error.find(c.named), std::string::npos) << parsed.error;
    // The raw control characters must be gone, not just accompanied by their escapes. For "1\r\n"
    // the error holds the digit followed by backslash-r and backslash-n as visible characters,
    // which this search does not match.
    EXPECT_EQ(parsed.error.find_first_of("\n\r\x1b"), std::string::npos) << parsed.error;
  }
}

// A home folder that already ends in a slash gets no second one, and an empty home falls back to
// the current folder, so the path does not start at the root.
TEST(GrabberOptions, TheConfigFileDefaultsUnderTheHomeFolder) {
  EXPECT_EQ(DefaultConfigFile("/home/me"), "/home/me/.xmltv/tv_grab_jp_norvex4.conf");
  EXPECT_EQ(DefaultConfigFile("/home/me/"), "/home/me/.xmltv/tv_grab_jp_norvex4.conf");
  EXPECT_EQ(DefaultConfigFile(""), "./.xmltv/tv_grab_jp_norvex4.conf");
}

TEST(GrabberOptions, TheCapabilitiesAreThoseItHas) {
  EXPECT_EQ(CapabilitiesText(), "baseline\nmanualconfig\n");
  const std::string usage = UsageText();
  for (const char* option :
       {"--config-file", "--configure", "--days", "--offset", "--output", "--quiet",
        "--list-channels", "--description", "--version", "--capabilities", "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace norvex::grabber
