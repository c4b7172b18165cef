/*
 * Turns log entries into a CSV export and writes it to disk. csv_time renders millisecond
 * timestamps through civil_from_days, and log_csv builds the text row by row, with each message
 * redacted and then escaped by append_message. export_stamp picks the file's stamp, and
 * write_log_export writes the text to a temporary file that is then renamed into place.
 */
#include "diagnostics/export/log_csv.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "util/write_all.hpp"

namespace velmora {
namespace fs = std::filesystem;

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a date of the proleptic Gregorian calendar.
CivilDate civil_from_days(std::int64_t days) {
  // Worked example for day 0: days becomes 719468, era 4, day_of_era 135080, year_of_era 369,
  // day_of_year 306, mp 10, day 1, month 1, and year 369 + 1600 + 1 = 1970, so 1970-01-01;
  // csv_time only passes day counts that are not negative.
  days += 719468;
  const std::int64_t era = days / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// Cells starting with these are formulas to a spreadsheet.
bool looks_like_formula(std::string_view cell) {
  return !cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos;
}

void append_message(std::string& out, std::string cell) {
  // The apostrophe goes in before the quoting test, so "=1+1" is written as '=1+1, and a cell
  // starting with a carriage return is both prefixed and quoted.
  if (looks_like_formula(cell)) cell.insert(0, 1, '\'');
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    out += cell;
    return;
  }
  out += '"';
  // Each quote is doubled inside the enclosing quotes, so say "hi", ok becomes "say ""hi"", ok".
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Fifteen characters match the "YYYYMMDD-HHMMSS" form that export_stamp builds itself; any other
// given value is replaced by a fresh stamp.
bool is_stamp(const std::string& stamp) {
  return stamp.size() == 15 &&
         std::all_of(stamp.begin(), stamp.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

std::string csv_time(std::uint64_t at_ms) {
  const std::uint64_t seconds = at_ms / 1000;
  const CivilDate date = civil_from_days(static_cast<std::int64_t>(seconds / 86400));
  const std::uint64_t in_day = seconds % 86400;
  char text[64];
  // Example: 1500 ms gives "1970-01-01T00:00:01.500Z".
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                static_cast<unsigned>(in_day % 60), static_cast<unsigned>(at_ms % 1000));
  return text;
}

std::string log_csv(const std::vector<LogEntry>& entries, const Redactor& redactor) {
  std::string out = "time_utc,source,level,message\n";
  for (const LogEntry& e : entries) {
    out += csv_time(e.at);
    out += ',';
    out += e.src;
    out += ',';
    out += e.level;
    out += ',';
    append_message(out, redactor.redact(e.msg));
    out += '\n';
  }
  return out;
}

std::string export_stamp(const std::optional<std::string>& given, std::uint64_t now_ms) {
  if (given && is_stamp(*given)) return *given;
  const std::string time = csv_time(now_ms);
  // Cuts "YYYY-MM-DD" and "HH:MM:SS" out of the csv_time text and drops their separators, so one
  // second after the epoch gives "19700101-000001".
  std::string date = time.substr(0, 10);
  std::string clock = time.substr(11, 8);
  std::erase(date, '-');
  std::erase(clock, ':');
  return date + "-" + clock;
}

Result<fs::path> write_log_export(const fs::path& folder, const std::string& stamp, const std::string& csv) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The process id in the temporary name keeps two processes exporting the same stamp apart; a
  // leftover with the same name is removed first, and O_EXCL with O_NOFOLLOW then refuse any file
  // or link that appears there in between.
  const fs::path temp = folder / (".velmora-log-" + stamp + "." + std::to_string(::getpid()) + ".tmp");
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return AppError::io(std::error_code(errno, std::system_category()));
  const bool written = write_all(fd, csv) && ::fsync(fd) == 0;
  // errno is saved before close can change it; the error returned is the write's when writing or
  // fsync failed, and the close's otherwise.
  const int write_error = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return AppError::io(std::error_code(written ? errno : write_error, std::system_category()));
  }
  // The rename replaces an earlier export of the same stamp in one step: a reader sees the old file
  // or the new one, never a part.
  const fs::path target = folder / ("velmora-log-" + stamp + ".csv");
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return AppError::io(std::error_code(error, std::system_category()));
  }
  return target;
}

}  // namespace velmora
