// Where the last "color" or "background" of an input stands, and the last of these or "pdf:" or
// "setglobal", found sixteen places at a time and one place at a time, against a search written
// here: every word at every offset of blocks of every length around the vector's width, among
// near misses that match one letter of the pair the vector looks at, and the word cut by the
// end.

#include "dvi_out/colour_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "support/bytes.hpp"

namespace folvex {

void PrintTo(const LastWords& w, std::ostream* os) {
  *os << "colour " << w.colour << ", any " << w.any;
}

namespace {

using test::Bytes;

std::size_t modelLastOf(const Bytes& bytes, std::initializer_list<std::string_view> words) {
  const std::string text(bytes.begin(), bytes.end());
  std::size_t last = kNoColourWord;
  for (const std::string_view word : words) {
    if (const std::size_t at = text.rfind(word); at != std::string::npos) {
      last = last == kNoColourWord ? at : std::max(last, at);
    }
  }
  return last;
}

std::size_t modelLast(const Bytes& bytes) {
  return modelLastOf(bytes, {"color", "background"});
}

LastWords modelLastWords(const Bytes& bytes) {
  return {modelLast(bytes), modelLastOf(bytes, {"color", "background", "pdf:", "setglobal"})};
}

TEST(LastColourWord, FindsTheLastWordAtEveryOffsetAmongNearMisses) {
  std::mt19937 rng(11);
  // Near misses: the letters the vector tests, four and nine places apart, without the word.
  const std::string_view misses[] = {"cxxxr", "colr ", "bxxxxxxxxd", "backgrounx", "colo"};
  for (std::size_t size = 0; size <= 90; ++size) {
    for (const std::string_view word :
         {std::string_view("color"), std::string_view("background")}) {
      for (std::size_t at = 0; at <= size; ++at) {
        Bytes bytes(size);
        for (std::uint8_t& b : bytes) {
          b = rng() % 4 == 0 ? static_cast<std::uint8_t>("cbrdo"[rng() % 5])
                             : static_cast<std::uint8_t>(rng() % 256);
        }
        for (std::size_t k = 0; k + 10 < size; k += 11) {
          const std::string_view miss = misses[rng() % std::size(misses)];
          std::copy(miss.begin(), miss.end(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
        }
        // The word at `at`, or as much of it as the bytes hold there.
        std::copy_n(word.begin(),
                    std::min(word.size(), size - at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at));
        const std::size_t want = modelLast(bytes);
        ASSERT_EQ(lastColourWordBytewise(bytes), want)
            << "size " << size << ", " << word << " at " << at;
        ASSERT_EQ(lastColourWord(bytes), want) << "size " << size << ", " << word << " at " << at;
      }
    }
  }
}

TEST(LastSpecialWords, FindsTheLastWordsAtEveryOffsetAmongNearMisses) {
  std::mt19937 rng(12);
  const std::string_view misses[] = {
      "cxxxr", "bxxxxxxxxd", "pxx:", "sxxg", "pdf;", "setgloba", "colo", "pdf:"};
  const std::string_view words[] = {"color", "background", "pdf:", "setglobal"};
  for (std::size_t size = 0; size <= 90; ++size) {
    for (const std::string_view word : words) {
      for (std::size_t at = 0; at <= size; ++at) {
        Bytes bytes(size);
        for (std::uint8_t& b : bytes) {
          b = rng() % 4 == 0 ? static_cast<std::uint8_t>("cbrdps:g"[rng() % 8])
                             : static_cast<std::uint8_t>(rng() % 256);
        }
        // Now and then a whole word among the misses, so that both words are often there.
        for (std::size_t k = 0; k + 10 < size; k += 11) {
          const std::string_view miss =
              rng() % 3 == 0 ? words[rng() % std::size(words)] : misses[rng() % std::size(misses)];
          std::copy(miss.begin(), miss.end(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
        }
        std::copy_n(word.begin(),
                    std::min(word.size(), size - at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at));
        const LastWords want = modelLastWords(bytes);
        ASSERT_EQ(lastSpecialWordsBytewise(bytes), want)
            << "size " << size << ", " << word << " at " << at;
        ASSERT_EQ(lastSpecialWords(bytes), want) << "size " << size << ", " << word << " at " << at;
      }
    }
  }
}

TEST(LastColourWord, LargeInputsWithAndWithoutWords) {
  std::mt19937 rng(3);
  Bytes bytes(100000);
  for (std::uint8_t& b : bytes) {
    b = static_cast<std::uint8_t>(rng() % 256);
  }
  // Random bytes hold neither word, as the model says; then one word early, then one late.
  ASSERT_EQ(modelLast(bytes), kNoColourWord);
  EXPECT_EQ(lastColourWord(bytes), kNoColourWord);
  for (const std::size_t at : {std::size_t{7}, std::size_t{54321}, bytes.size() - 10}) {
    const std::string_view word = "background";
    std::copy(word.begin(), word.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_EQ(lastColourWord(bytes), at);
    EXPECT_EQ(lastColourWordBytewise(bytes), at);
  }
  // A definition word before the last colour word; then, that one gone, after the one before.
  const std::string_view setGlobal = "setglobal";
  std::copy(setGlobal.begin(), setGlobal.end(), bytes.end() - 30);
  EXPECT_EQ(lastSpecialWords(bytes), (LastWords{bytes.size() - 10, bytes.size() - 10}));
  EXPECT_EQ(lastSpecialWordsBytewise(bytes), (LastWords{bytes.size() - 10, bytes.size() - 10}));
  std::fill(bytes.end() - 10, bytes.end(), std::uint8_t{'x'});
  EXPECT_EQ(lastSpecialWords(bytes), (LastWords{54321, bytes.size() - 30}));
  EXPECT_EQ(lastSpecialWordsBytewise(bytes), (LastWords{54321, bytes.size() - 30}));
}

TEST(FirstPdfWord, FindsTheFirstAtEveryOffsetPastNearMisses) {
  std::mt19937 rng(13);
  // Near misses: a 'p' three bytes before a ':', which the vector looks at, without the word.
  const std::string_view misses[] = {"pxx:", "pdx:", "pd:", "pdf;", "p..:"};
  for (std::size_t size = 0; size <= 200; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      Bytes bytes(size);
      for (std::uint8_t& b : bytes) {
        b = rng() % 4 == 0 ? static_cast<std::uint8_t>("pdf:"[rng() % 4])
                           : static_cast<std::uint8_t>(rng() % 256);
      }
      // Near misses before the word, so that the look goes on past them; the word, perhaps cut
      // by the end; and after it now and then another.
      for (std::size_t k = 0; k + 4 <= at; k += 9) {
        const std::string_view miss = misses[rng() % std::size(misses)];
        std::copy(miss.begin(), miss.end(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
      }
      const std::string_view word = "pdf:";
      std::copy_n(word.begin(),
                  std::min(word.size(), size - at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at));
      if (at + 8 <= size && rng() % 2 == 0) {
        std::copy(word.begin(), word.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
      }
      const std::string text(bytes.begin(), bytes.end());
      const std::size_t found = text.find(word);
      const std::size_t want = found == std::string::npos ? kNoColourWord : found;
      ASSERT_EQ(firstPdfWordBytewise(bytes), want) << "size " << size << ", word at " << at;
      ASSERT_EQ(firstPdfWord(bytes), want) << "size " << size << ", word at " << at;
    }
  }
}

}  // namespace
}  // namespace folvex
