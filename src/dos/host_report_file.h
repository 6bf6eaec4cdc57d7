// The host seam that writes the run's report (run_report.h): a whole file
// made under a temporary name beside its own and renamed onto it, so that
// a report never stands half written at its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 0 when path holds text; otherwise a DOS error code and, in *why, the
// reason for a person.
uint16_t host_write_report_file(const std::string& path, std::string_view text, std::string* why);
