#include "cli/usage.hpp"

#include "cli/report.hpp"

namespace folvex {

std::string usageText() {
  std::string text(kBanner);
  text +=
      "Usage:  folvex [options] input[.dvi] [output]\n"
      "where options are:\n"
      "    [-f n] first page printed     [-l n] last page printed\n"
      "    [-n n] print at most n pages  \n"
      "    [-i {n1..n2 | n3}[,...]] include pages\n"
      "    [-x {n1..n2 | n3}[,...]] exclude pages\n"
      "    [-q] quiet mode               [-r] reverse pages\n"
      "    [-m modulo:pagespecs]";
  return text;
}

void usage() {
  // The driver adds the newline that ends the last line.
  fail(usageText());
}

}  // namespace folvex
