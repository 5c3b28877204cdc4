// Writes the seed corpus: builder fixtures and TeX-made files, each under a set of command lines.
//   folvex_fuzz_seeds OUTPUT_DIR [NAME=FILE.dvi...]
// scripts/fuzz.sh seeds runs it with the files TeX makes from fuzz/tex/*.tex and
// examples/sample.dvi.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/case_format.hpp"
#include "support/dvi_builder.hpp"

namespace {

using folvex::fuzz::CaseEncoder;
using folvex::test::Bytes;
using folvex::test::DviBuilder;
using folvex::test::DviFixture;
using folvex::test::FinishOptions;

struct CommandLine {
  const char* name;
  std::function<void(CaseEncoder&)> build;
};

// Command lines that a valid file gets through.
const std::vector<CommandLine>& goodCommandLines() {
  static const std::vector<CommandLine> lines = {
      {"stdout", [](CaseEncoder& e) { e.input(); }},
      {"named", [](CaseEncoder& e) { e.input().output(); }},
      {"quiet-bare-names",
       [](CaseEncoder& e) { e.flag('q').input(1).output(folvex::fuzz::kOutFifoBare); }},
      {"two-up", [](CaseEncoder& e) { e.layout("2:0,1(5.5in,0in)").input().output(); }},
      {"booklet",
       [](CaseEncoder& e) {
         e.layout("4:-1,0(148mm,0mm),1(0mm,-2.5cm),-2(1pt,2.25bp)", true).input().output();
       }},
      {"reverse", [](CaseEncoder& e) { e.flag('r').input().output(); }},
      {"from-end-offsets",
       [](CaseEncoder& e) { e.layout("3:-0(1dd,-1cc),-2(1.005pc,7sp)").flag('R').input(); }},
      {"occurrences",
       [](CaseEncoder& e) { e.page('f', "@", 2).page('l', "(@2)", 1, true).input().output(); }},
      {"ranges",
       [](CaseEncoder& e) { e.ranges('i', "1..3,@2,(@2)1..5").ranges('x', "2", true).input(); }},
      {"at-most", [](CaseEncoder& e) { e.maxPages(2).flag('Q').input().output(); }},
      {"negative-first",
       [](CaseEncoder& e) { e.page('f', "", -2).page('l', "@", -1).input().output(); }},
      {"modulo-gap", [](CaseEncoder& e) { e.layout("5:4,0,2(2in,3in)").input(); }},
      {"many-specs",
       [](CaseEncoder& e) {
         e.layout("32:0,1,2,3,4,5").maxPages(4000000000, true).input().output();
       }},
      {"gap-before-postamble",
       [](CaseEncoder& e) {
         e.gapBeforePostamble(7, 13).layout("2:1,0(1in,0in)").input().output();
       }},
      {"replaced-outputs",
       [](CaseEncoder& e) {
         e.input().output(folvex::fuzz::kOutFresh).output(folvex::fuzz::kOutKeep).output();
       }},
      {"first-last", [](CaseEncoder& e) { e.page('f', "", 2).page('l', "", 4).input(); }},
      // Each page twice, the second copy shifted: the output holds its definitions by then.
      {"twice", [](CaseEncoder& e) { e.layout("2:0,0(1in,-1in),1").input().output(); }},
      // Pairs swapped, the first of each shifted: a page placed before the one before it.
      {"swapped-shifted", [](CaseEncoder& e) { e.layout("2:1(1in,-2cm),0").input().output(); }},
  };
  return lines;
}

// The other places a final output can go, and the two whose writes fail.
const std::vector<CommandLine>& outputKinds() {
  using namespace folvex::fuzz;
  static const std::vector<CommandLine> lines = {
      {"named-file", [](CaseEncoder& e) { e.input().output(kOutNamed); }},
      {"through-link", [](CaseEncoder& e) { e.flag('r').input().output(kOutLink); }},
      {"dangling-link",
       [](CaseEncoder& e) { e.layout("2:1,0(1in,2cm)").input().output(kOutDangling); }},
      {"replaced-links",
       [](CaseEncoder& e) {
         e.input().output(kOutLink).output(kOutDangling).output(kOutNamed).output();
       }},
      {"dev-full", [](CaseEncoder& e) { e.input().output(kOutFull); }},
      {"stdout-fails", [](CaseEncoder& e) { e.failingStdout(0).flag('q').input(); }},
      {"stdout-fails-later", [](CaseEncoder& e) { e.input().failingStdout(2); }},
  };
  return lines;
}

// --help and --version wherever they stand, where standard output refuses them or is the input,
// and a near miss.
const std::vector<CommandLine>& requests() {
  using namespace folvex::fuzz;
  static const std::vector<CommandLine> lines = {
      {"long-help", [](CaseEncoder& e) { e.literal("--help"); }},
      {"version-after-names",
       [](CaseEncoder& e) { e.input().output(kOutLink).literal("--version"); }},
      {"help-beyond-seven",
       [](CaseEncoder& e) {
         e.flag('q').flag('q').flag('q').flag('q').flag('q').flag('q').flag('q').literal("--help");
       }},
      {"version-stdout-fails", [](CaseEncoder& e) { e.failingStdout(1).literal("--version"); }},
      {"help-stdout-is-input", [](CaseEncoder& e) { e.stdoutIsInput().literal("--help"); }},
      {"near-miss", [](CaseEncoder& e) { e.literal("--hel").input(); }},
  };
  return lines;
}

// Command lines that end with a message or the usage text.
const std::vector<CommandLine>& badCommandLines() {
  static const std::vector<CommandLine> lines = {
      {"no-args", [](CaseEncoder&) {}},
      {"help", [](CaseEncoder& e) { e.flag('?').input(); }},
      {"bad-letter", [](CaseEncoder& e) { e.flag('z').input(); }},
      {"no-input", [](CaseEncoder& e) { e.flag('q'); }},
      {"missing-input", [](CaseEncoder& e) { e.input(2); }},
      {"directory-input", [](CaseEncoder& e) { e.input(3); }},
      {"output-no-directory",
       [](CaseEncoder& e) { e.input().output(folvex::fuzz::kOutNoDirectory); }},
      {"output-is-input", [](CaseEncoder& e) { e.input().output(folvex::fuzz::kOutIsInput); }},
      {"output-directory", [](CaseEncoder& e) { e.input().output(folvex::fuzz::kOutDirectory); }},
      {"stdout-is-input", [](CaseEncoder& e) { e.stdoutIsInput().input(); }},
      {"modulo-too-big", [](CaseEncoder& e) { e.layout("33:0").input(); }},
      {"offset-overflow", [](CaseEncoder& e) { e.layout("1:0(1000000in,0in)").input(); }},
      {"bad-range", [](CaseEncoder& e) { e.literal("-i1,,2").input(); }},
      {"bad-first", [](CaseEncoder& e) { e.literal("-fx").input(); }},
      {"open-occurrence", [](CaseEncoder& e) { e.literal("-l(@2").input(); }},
      {"page-not-found", [](CaseEncoder& e) { e.page('f', "(@9)", 1).input(); }},
      {"too-many-args",
       [](CaseEncoder& e) {
         e.flag('q').flag('q').flag('q').flag('q').flag('q').flag('q').flag('q').input();
       }},
  };
  return lines;
}

Bytes allCommandsPage() {
  DviBuilder b;
  b.preamble().defineFont(0, "cmr10", folvex::test::kCmr10Checksum).defineFont(70, "cmbx10");
  b.bop({1, 2, 3});
  b.emitFontDef(0).fnt(0).setChars("Ab");
  for (int w = 1; w <= 4; ++w) {
    b.setChar(w, 65).put(w, 66).right(w, -30).down(w, 40).w(w, 5).x(w, -6).y(w, 7).z(w, -8);
  }
  b.w(0).x(0).y(0).z(0).setRule(65536, 131072).putRule(1, 2).nop(3).push().push().pop().pop();
  b.fnt(70).setChars("C").fntCmd(1, 0).special("x", 1).special("two", 2).special("three", 3);
  b.special("four", 4).eop();
  b.bop({2}).fnt(70).emitFontDef(70).setChars("D").eop();
  FinishOptions o;
  o.betweenFontDefs = folvex::test::nops(2);
  return b.finish(o).bytes();
}

// pTeX's vertical pages: dir at a page's head (before a landscape special, which the scan of the
// first page's head steps over dir to find), inside push and pop, and last on a page; pages
// without one between them. The trailer says 3.
Bytes dirPages() {
  DviBuilder b;
  b.preamble().defineFont(0, "cmr10", folvex::test::kCmr10Checksum).defineFont(80, "cmbx10");
  b.bop({1}).dir(1).special("landscape").emitFontDef(0).fnt(0).setChars("Ab").eop();
  b.bop({2}).push().dir(0).right(2, 300).setChars("c").pop().dir(3).eop();
  b.bop({3}).fnt(0).setChars("no dir here").eop();
  b.bop({4}).fnt(80).emitFontDef(80).setChars("d").push().push().dir(1).pop().pop().dir(1).eop();
  return b.finish().bytes();
}

// Colours whose specials hold 255 bytes of text, the most an xxx1 holds, and 256: pushed, set
// globally and as backgrounds, over page breaks, so that a placement out of order writes each
// kind at both lengths.
Bytes longColours() {
  DviBuilder b;
  b.preamble();
  b.bop({1}).special("color push " + std::string(244, 'p')).setChars("a").eop();
  b.bop({2}).special("color push " + std::string(245, 'q'), 4).setChars("b").eop();
  b.bop({3}).special("color pop").special("background " + std::string(244, 'b')).eop();
  b.bop({4}).special("color " + std::string(249, 'g')).setChars("c").eop();
  b.bop({5})
      .special("color " + std::string(250, 'h'), 4)
      .special("background " + std::string(245, 'd'), 4)
      .eop();
  b.bop({6}).setChars("e").eop();
  return b.finish().bytes();
}

// A file whose trailer says 3, with dirs all over its first page before its setup specials and
// a colour, and later pages whose fonts are first selected after many dirs: every walk steps
// over dir, at every place in the blocks of an input read in small blocks.
Bytes dirWalks() {
  DviBuilder b;
  b.preamble().defineFont(0, "cmr10", folvex::test::kCmr10Checksum).defineFont(70, "cmbx10");
  b.bop({1});
  for (int k = 0; k < 40; ++k) {
    b.dir(k % 2).setChars("ab");
  }
  b.special("header=a.pro").special("color push rgb 1 0 0");
  for (int k = 0; k < 40; ++k) {
    b.dir(1).dir(folvex::op::xxx1);
  }
  b.special(" papersize=1in,2in").emitFontDef(0).fnt(0).setChars("one").eop();
  b.bop({2});
  for (int k = 0; k < 50; ++k) {
    b.dir(3).setChars("x");
  }
  b.emitFontDef(70).fntCmd(1, 70).setChars("two").fnt(0).eop();
  b.bop({3}).fnt(0).setChars("three").dir(0).special("color pop").eop();
  return b.finish(FinishOptions{.id = 3}).bytes();
}

// One page that the postamble counts `pages` times: the bop points back at itself.
Bytes selfChained(int pages, DviBuilder b = folvex::test::simplePagesBuilder(1)) {
  DviFixture f = b.finish(FinishOptions{.t = pages});
  f.poke4(f.bopAt(1) + 41, static_cast<std::int64_t>(f.bopAt(1)));
  return f.bytes();
}

std::vector<std::pair<std::string, Bytes>> damagedFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  const DviFixture good = folvex::test::simplePages(3);
  const auto damaged = [&](const char* name, const std::function<void(DviFixture&)>& apply) {
    DviFixture f = good;
    apply(f);
    files.emplace_back(name, f.bytes());
  };
  damaged("truncated", [](DviFixture& f) { f.truncate(f.postAt() + 10); });
  damaged("mag-zero", [](DviFixture& f) { f.poke4(f.postAt() + 13, 0); });
  damaged("num", [](DviFixture& f) { f.poke4(f.postAt() + 5, 1); });
  damaged("no-pages", [](DviFixture& f) { f.poke2(f.postAt() + 27, 0); });
  damaged("pointer-past-end",
          [](DviFixture& f) { f.poke4(f.bopAt(3) + 41, static_cast<std::int64_t>(f.size()) + 1); });
  damaged("chain-short", [](DviFixture& f) { f.poke2(f.postAt() + 27, 4); });
  damaged("bad-opcode", [](DviFixture& f) { f.poke1(f.bopAt(2) + 45, 250); });
  // 255 is dir only where the trailer says 3.
  damaged("dir-in-id-2", [](DviFixture& f) { f.poke1(f.bopAt(2) + 45, 255); });
  damaged("postamble-junk", [](DviFixture& f) { f.poke1(f.postAt() + 29, 141); });
  files.emplace_back("undefined-font",
                     DviBuilder().preamble().bop({1}).fnt(5).setChars("x").eop().finish().bytes());
  // A postamble behind the trailer that points at it, which the program reads as any other: the
  // file's own trailer has an identifier that is neither TeX's nor pTeX's.
  files.emplace_back("postamble-behind-trailer", [] {
    const DviFixture f = folvex::test::simplePagesBuilder(2).finish(FinishOptions{.id = 4});
    const Bytes b = f.bytes();
    const auto post = static_cast<std::ptrdiff_t>(f.postAt());
    Bytes out(b.begin(), b.begin() + post);
    const auto moved = static_cast<std::uint32_t>(post + 8);
    out.push_back(249);
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(moved >> shift));
    }
    out.insert(out.end(), {2, 223, 223});
    out.insert(out.end(), b.begin() + post, b.end());
    return out;
  }());
  files.emplace_back("special-past-end", [] {
    DviFixture f = DviBuilder().preamble().bop({1}).special("abc", 4).eop().finish();
    f.poke4(f.bopAt(1) + 46, 100000);
    return f.bytes();
  }());
  return files;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: folvex_fuzz_seeds OUTPUT_DIR [NAME=FILE.dvi...]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  int written = 0;
  const auto write = [&](const std::string& name, const CommandLine& line, const Bytes& file) {
    CaseEncoder e;
    line.build(e);
    const std::vector<std::uint8_t> data = e.finish(file);
    std::ofstream(dir / (name + "--" + line.name), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    ++written;
  };

  std::vector<std::pair<std::string, Bytes>> good = {
      {"simple1", folvex::test::simplePages(1).bytes()},
      {"simple5", folvex::test::simplePages(5).bytes()},
      {"all-commands", allCommandsPage()},
      {"dir-pages", dirPages()},
      {"long-colours", longColours()},
      {"dir-walks", dirWalks()},
  };
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "expected NAME=FILE: %s\n", arg.c_str());
      return 2;
    }
    good.emplace_back("tex-" + arg.substr(0, eq), readFile(arg.substr(eq + 1)));
  }
  for (const auto& [name, file] : good) {
    for (const CommandLine& line : goodCommandLines()) {
      write(name, line, file);
    }
  }
  for (const CommandLine& line : badCommandLines()) {
    write("simple5", line, good[1].second);
  }
  for (const CommandLine& line : requests()) {
    write("simple5", line, good[1].second);
  }
  for (const CommandLine& line : outputKinds()) {
    write("simple5", line, good[1].second);
    write("all-commands", line, good[2].second);
  }
  // Offsets are divided by the magnification, and mag is copied: a file not at 1000 shows both.
  const Bytes mag2000 =
      folvex::test::simplePagesBuilder(5).finish(FinishOptions{.mag = 2000}).bytes();
  for (const CommandLine& line : goodCommandLines()) {
    write("mag2000", line, mag2000);
  }
  // pTeX's identifier in the trailer, which the output's repeats.
  const Bytes id3 = folvex::test::simplePagesBuilder(3).finish(FinishOptions{.id = 3}).bytes();
  write("id3", goodCommandLines()[1], id3);
  write("id3", goodCommandLines()[3], id3);
  // Into the FIFO, and into an older file through a link, which a refusal must leave alone.
  for (const auto& [name, file] : damagedFiles()) {
    write(name, goodCommandLines()[1], file);
    write(name, outputKinds()[1], file);
  }
  // Large outputs from a tiny file: every page of the chain, and each page placed six times.
  write("self-chained-65535", goodCommandLines()[0], selfChained(65535));
  write("self-chained-300",
        {"same-page-six-times", [](CaseEncoder& e) { e.layout("0,0,0,0,0,0").input(); }},
        selfChained(300));
  // A quiet run whose output, over 16 MiB, is checked as it streams.
  write("self-chained-65535-special",
        {"quiet", [](CaseEncoder& e) { e.flag('q').input().output(); }},
        selfChained(65535, [] {
          DviBuilder b;
          b.preamble().bop({1}).special(std::string(300, 'x'), 2).eop();
          return b;
        }()));
  // And one whose output could pass 256 MiB, which the harness counts and does not run.
  write("self-chained-65535",
        {"not-run", [](CaseEncoder& e) { e.literal("-m" + std::string(22, ',')).input(); }},
        selfChained(65535));
  std::printf("wrote %d seeds to %s\n", written, dir.c_str());
  return 0;
}
