/*
 * Collects the outcome of each self-test check and turns the list into a JSON and a Markdown
 * report. record_outcome maps success or failure to a status and hands it to record_check, which
 * prints the line, appends the check and calls write_selftest_report; that function renders both
 * documents from the same Report. Nothing here locks the Report, so checks have to be recorded one
 * at a time. The functions at the end only format values as text and do not touch it.
 */
#include "src/selftest/selftest_report.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <system_error>

#include "src/util/files.h"
#include "src/util/text.h"

namespace tw {
namespace {

std::string info_text(const nlohmann::json& info, const char* key) {
  if (!info.is_object()) return {};
  auto it = info.find(key);
  return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string_view status_mark(std::string_view status) {
  if (status == "pass") return "✅";
  if (status == "warn") return "⚠️";
  return "❌";
}

// A table row must stay one row: "|" would open a cell, a line feed would end the row.
std::string table_cell(std::string_view detail) {
  std::string cell(detail);
  for (char& c : cell)
    if (c == '|') c = '/';
  for (char& c : cell)
    if (c == '\n') c = ' ';
  return cell;
}

}  // namespace

// A negative span gives 0, because the cast to an unsigned type would turn it into a huge number.
// A span of 1,999,999 ns gives 1.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool any_check_failed(std::span<const Check> checks) {
  for (const auto& check : checks)
    if (check.status == "fail") return true;
  return false;
}

void record_check(Report& report, std::string_view name, std::string_view status,
                  std::string_view detail, SteadyTime start) {
  // Printed and flushed before the report is written, so the line is out even if the process ends
  // during the write.
  std::fputs(fmt::format("selftest: {:<4} {}: {}\n", status, name, detail).c_str(), stdout);
  std::fflush(stdout);
  report.checks.push_back({std::string(name), std::string(status), std::string(detail),
                           whole_ms(monotonic_now() - start)});
  write_selftest_report(report);
}

// The text held by the outcome becomes the detail either way. A "warn" cannot come from here and
// has to go through record_check directly.
void record_outcome(Report& report, std::string_view name, SteadyTime start,
                    const CheckOutcome& outcome) {
  if (outcome)
    record_check(report, name, "pass", *outcome, start);
  else
    record_check(report, name, "fail", outcome.error(), start);
}

std::string report_json_text(const Report& report, double seconds) {
  try {
    // Plain `json` keeps every object sorted by key, as the report's readers expect.
    nlohmann::json checks = nlohmann::json::array();
    for (const auto& check : report.checks)
      checks.push_back({{"detail", check.detail},
                        {"ms", check.ms},
                        {"name", check.name},
                        {"status", check.status}});
    nlohmann::json document = {{"checks", std::move(checks)},
                               {"info", report.info},
                               {"ok", !any_check_failed(report.checks)},
                               {"seconds", nullptr}};
    // JSON has no form for NaN or infinity, so "seconds" stays null for those.
    if (std::isfinite(seconds)) document["seconds"] = seconds;
    // A detail may hold invalid UTF-8, on which dump would throw by default; with replace it is
    // substituted and the report still gets written.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// Only the detail goes through table_cell, so a check's name must hold no pipe or line feed.
// Missing environment facts show as empty text.
std::string report_md_text(const Report& report) {
  std::string text = "# tidewick self-test\n\n";
  text += fmt::format("{} {} · app {} · webview {}\n\n", info_text(report.info, "os"),
                      info_text(report.info, "arch"), info_text(report.info, "version"),
                      info_text(report.info, "webview"));
  text += "| | Check | Detail | ms |\n|---|---|---|---|\n";
  for (const auto& check : report.checks)
    text += fmt::format("| {} | {} | {} | {} |\n", status_mark(check.status), check.name,
                        table_cell(check.detail), check.ms);
  return text;
}

void write_selftest_report(const Report& report) {
  std::error_code ignored;
  std::filesystem::create_directories(report.folder, ignored);
  const std::chrono::duration<double> seconds = monotonic_now() - report.started;
  (void)write_file_atomically(report.folder / "report.json",
                              report_json_text(report, seconds.count()));
  (void)write_file_atomically(report.folder / "report.md", report_md_text(report));
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

std::string debug_optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The cut comes after the replacement, so each line break costs three characters: "a\r\nb" becomes
// "a / b", and with chars at 3 the result is "a /".
std::string quote_app_text(std::string_view text, std::size_t chars) {
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      joined += " / ";
    } else if (text[i] == '\n') {
      joined += " / ";
    } else {
      joined += text[i];
    }
  }
  return std::string(first_scalars(joined, chars));
}

}  // namespace tw
