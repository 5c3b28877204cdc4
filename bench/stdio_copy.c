/* A byte-at-a-time copy through stdio: getc from the input, putc to the output. This is the
   floor of a DVI filter that moves every byte through the C library one at a time, before it
   does any work on the bytes; folvex's runs are compared with it. */
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: stdio_copy in out\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  FILE* out = fopen(argv[2], "wb");
  if (in == NULL || out == NULL) {
    return 1;
  }
  int c;
  while ((c = getc(in)) != EOF) {
    putc(c, out);
  }
  return fclose(out) == 0 ? 0 : 1;
}
