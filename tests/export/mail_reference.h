// The reference readings of mail_reference.py (Python's email, icalendar
// and dateutil) for the address and date tests.
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "export/python_checks.h"
#include "support/testing.h"

namespace qv::testing {

// The JSON value the script prints for the command and its arguments; run
// by the system's Python, whose Debian packages icalendar and dateutil are.
inline nlohmann::json MailReference(const std::vector<std::string>& args) {
  std::vector<std::string> all = {QV_MAIL_REFERENCE};
  all.insert(all.end(), args.begin(), args.end());
  const ProgramRun run = RunPythonCheck(all);
  EXPECT_EQ(run.code, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

}  // namespace qv::testing
