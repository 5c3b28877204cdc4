#include "dvi_out/postamble_writer.hpp"

#include "dvi_in/dvi_format.hpp"

namespace folvex {

int writePostamble(DviWriter& out, DviReader& in, const Postamble& post,
                   const FontDefinitions& fonts, const PageRules& rules) {
  const std::int32_t q = out.pointerHere();
  out.writeByte(op::post);
  out.writeQuad(out.lastBop());
  // The last read of the input, where a mapped file's runs are written from where they lie: the
  // font definitions below came first.
  out.writeInputRuns();
  // What the run copied may have been zeros of a mapped input that was cut meanwhile.
  in.checkNothingLost();
  in.checkUnchanged();
  out.writeQuad(post.num);
  out.writeQuad(post.den);
  out.writeQuad(post.magnification);
  out.writeQuad(post.maxHeight);
  out.writeQuad(post.maxWidth);
  // One level more for the push around every placed page; 65535 has no room for it.
  const int s = post.stackDepth;
  out.writePair(s < 65535 ? s + 1 : s);
  out.writePair(out.pagesWritten());
  for (int f = 0; f < 256; ++f) {
    if (rules.fontWritten(f)) {
      fonts.copyFontDef(out, f);
    }
  }
  out.writeByte(op::post_post);
  out.writeQuad(q);
  out.writeByte(post.id);  // the input's: a file that uses dir says so
  out.writeQuad(static_cast<std::int32_t>(0xDFDFDFDFU));  // four 223s
  while (out.bytesWritten() % 4 != 0) {
    out.writeByte(kTrailerFill);
  }
  return out.close();
}

}  // namespace folvex
