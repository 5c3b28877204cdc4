/*
 * Builds the run's settings from the command line, starting at the defaults and applying the
 * arguments in order: page ranges add up over repeated options, while a layout starts its entries
 * afresh. The parsers walk a cursor through one argument and leave by an exception on text they
 * can't accept. File names go to the handler as they are met, and it is told last that the line is
 * complete. A separate scan answers requests for information without touching settings or files.
 */
#include "cli/options.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "cli/numbers.hpp"
#include "cli/report.hpp"
#include "cli/usage.hpp"

namespace folvex {
namespace {

bool isSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// "(@k)" or "@" ahead of a page value; occurrence is left alone without one.
void parseOccurrencePrefix(const char*& cursor, std::int32_t& occurrence) {
  // "(@2)5" sets occurrence to 2 and "@5" sets it to 1; both leave the cursor on the 5.
  if (cursor[0] == '(' && cursor[1] == '@') {
    cursor += 2;
    occurrence = parseNumber(cursor);
    // The closing character is skipped unseen; a value that ends here has none to skip.
    if (*cursor == '\0') {
      usage();
    }
    ++cursor;
  } else if (cursor[0] == '@') {
    ++cursor;
    occurrence = 1;
  }
}

// A signed decimal read as "%ld" reads it: blanks, a sign, digits, and whatever follows ignored.
// Nothing is stored when the text ends first. Values beyond 32 bits saturate, which keeps what
// the user meant by them: from the very start, or no limit.
void parseSignedValue(const char* cursor, std::int32_t& target, const char* message) {
  while (isSpace(*cursor)) {
    ++cursor;
  }
  const bool negative = *cursor == '-';
  if (*cursor == '-' || *cursor == '+') {
    ++cursor;
  }
  if (*cursor == '\0') {
    return;
  }
  if (!isDigit(*cursor)) {
    fail(message);
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (; isDigit(*cursor); ++cursor) {
    // Capping at 2^31 after each digit keeps the product far inside 64 bits however long the text
    // is. A negative value may use all of 2^31; a positive one is cut to 2^31 - 1 below.
    magnitude = std::min(magnitude * 10 + (*cursor - '0'), kMax + 1);
  }
  const std::int64_t value = negative ? -magnitude : std::min(magnitude, kMax);
  target = static_cast<std::int32_t>(value);
}

// Appends to the ranges already there, so the limit holds for all options of one letter together.
// "3..5,8" adds 3 to 5 and then 8 to 8, the single page being a range whose ends agree, occurrence
// included. A comma at the very end is accepted.
void parseRangeList(const char* cursor, std::array<PageRange, kMaxRanges>& ranges,
                    std::int16_t& count, char letter) {
  const std::string badRange = std::string("! Bad page range option (-") + letter + ").";
  while (*cursor != '\0') {
    if (count == kMaxRanges) {
      fail(std::string("! too many page ranges (-") + letter + ").");
    }
    PageRange& range = ranges[static_cast<std::size_t>(count)];
    parseOccurrencePrefix(cursor, range.lowOccurrence);
    range.low = parseNumber(cursor);
    if (cursor[0] == '.' && cursor[1] == '.') {
      cursor += 2;
      parseOccurrencePrefix(cursor, range.highOccurrence);
      range.high = parseNumber(cursor);
    } else {
      range.high = range.low;
      range.highOccurrence = range.lowOccurrence;
    }
    ++count;
    if (*cursor != ',' && *cursor != '\0') {
      fail(badRange);
    }
    if (*cursor == ',') {
      ++cursor;
    }
  }
}

// Reads an optional "modulo:" and then the entries, which replace those of an earlier -m; without
// a colon the modulo stays as it was. "4:-3(1cm,2)" gives modulo 4 and one entry: page 3 from the
// end, moved by 1864680 and 3729360 sp, as the 2 takes over the cm.
void parseLayout(const char* cursor, RunSettings& settings, std::int32_t& lastUnit) {
  if (std::strchr(cursor, ':') != nullptr) {
    const std::int32_t modulo = parseNumber(cursor);
    if (*cursor != ':') {
      usage();
    }
    if (modulo < 1 || modulo > kMaxModulo) {
      fail("! modulo must lie between 1 and 32");
    }
    settings.modulo = static_cast<std::int16_t>(modulo);
    ++cursor;
  }
  settings.pageSpecCount = 0;
  while (*cursor != '\0') {
    if (settings.pageSpecCount == kMaxPageSpecs) {
      fail("! too many page specifications");
    }
    PageSpec spec;
    if (*cursor == '-') {
      spec.fromEnd = true;
      ++cursor;
    }
    // An entry may leave out its number, as in "-" or "(1in,0)"; its page is then 0.
    if (*cursor != '\0' && *cursor != '(' && *cursor != ',') {
      spec.page = parseNumber(cursor);
    }
    if (*cursor == '(') {
      ++cursor;
      spec.hOffset = parseDimension(cursor, lastUnit);
      if (*cursor != ',') {
        usage();
      }
      ++cursor;
      spec.vOffset = parseDimension(cursor, lastUnit);
      if (*cursor != ')') {
        usage();
      }
      ++cursor;
    }
    settings.pageSpecs[static_cast<std::size_t>(settings.pageSpecCount++)] = spec;
    if (*cursor == ',') {
      ++cursor;
    }
  }
}

}  // namespace

std::optional<std::string> informationAsked(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      // usageText leaves off the final newline, which the version text already has.
      return usageText() + "\n";
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      return std::string(kVersionText);
    }
  }
  return std::nullopt;
}

RunSettings parseCommandLine(int argc, const char* const* argv, FileNameHandler& files) {
  RunSettings settings = initSettings();
  // Offsets without a unit take the one before them, across all -m options.
  std::int32_t lastUnit = kInitialUnit;
  if (argc < 2 || argc > 8) {
    usage();
  }
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      files.acceptFileName(settings, arg);
      continue;
    }
    const char letter = arg[1];
    // strchr also finds the terminating zero, so a lone "-" has to be ruled out first.
    const bool takesValue = letter != '\0' && std::strchr("filmnx", letter) != nullptr;
    // For a lone "-" the value stays on the terminator; arg + 2 would point past the string.
    const char* value = letter == '\0' ? arg + 1 : arg + 2;
    // An empty attached value takes the next argument, whatever it looks like.
    if (takesValue && *value == '\0' && i + 1 < argc) {
      value = argv[++i];
    }
    switch (letter) {
      case 'f': {
        const char* cursor = value;
        parseOccurrencePrefix(cursor, settings.firstOccurrence);
        parseSignedValue(cursor, settings.firstPage, "! Bad first page option (-f).");
        break;
      }
      case 'l': {
        const char* cursor = value;
        parseOccurrencePrefix(cursor, settings.lastOccurrence);
        parseSignedValue(cursor, settings.lastPage, "! Bad last page option (-l).");
        break;
      }
      case 'n':
        parseSignedValue(value, settings.maxPages, "! Bad number of pages option (-n).");
        break;
      case 'i':
        parseRangeList(value, settings.includeRanges, settings.includeCount, 'i');
        break;
      case 'x':
        parseRangeList(value, settings.excludeRanges, settings.excludeCount, 'x');
        break;
      case 'm':
        parseLayout(value, settings, lastUnit);
        break;
      case 'q':
      case 'Q':
        settings.quiet = true;
        break;
      case 'r':
      case 'R':
        // Only the first entry is turned round. A later -m that gives an entry overwrites this; an
        // earlier one keeps its page and offsets.
        settings.pageSpecs[0].fromEnd = true;
        break;
      case '?':
        // usage doesn't return, so control can't fall into the default case.
        usage();
      default:
        fail("! Bad option, not one of filmnqrx?");
    }
  }
  // The output is opened in here, so a bad option ends the run before that.
  files.finishCommandLine(settings);
  return settings;
}

}  // namespace folvex
