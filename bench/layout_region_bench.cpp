// Rendering a layout region to HTML: one region of 200 elements (text
// elements with their text records, and field elements holding a keyword
// record of three choices), stored as a note's Body, rendered whole with
// the default options; the same records walked as the baseline (see
// render_pass.h).
#include <benchmark/benchmark.h>

#include <string>

#include "render_pass.h"

namespace {

void Word(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Dword(std::string& s, unsigned long v) {
  Word(s, v & 0xFFFF);
  Word(s, (v >> 16) & 0xFFFF);
}
// A stored byte record of the body, padded to an even length.
std::string ByteRecord(unsigned sig, const std::string& body) {
  std::string r;
  r += static_cast<char>(sig);
  r += static_cast<char>(body.size() + 2);
  r += body;
  if (r.size() % 2 != 0) r += '\0';
  return r;
}
std::string WordRecord(unsigned sig, const std::string& body) {
  std::string r;
  Word(r, sig);
  Word(r, static_cast<unsigned>(body.size() + 4));
  r += body;
  if (r.size() % 2 != 0) r += '\0';
  return r;
}
// A stored element: left, top, width, height, font, colour, flags.
std::string Element(unsigned sig, unsigned x, unsigned y) {
  std::string b;
  Word(b, x);
  Word(b, y);
  Word(b, 1500);
  Word(b, 300);
  Dword(b, 0x0A000001);
  b += std::string(2, '\0');
  Word(b, 1);
  b += "\xF0\xF0\xF0";
  b += '\0';
  Dword(b, 0x20000000);
  b += std::string(16, '\0');
  return ByteRecord(sig, b);
}

std::string Region200() {
  std::string body;
  std::string region;
  Word(region, 1440);
  Word(region, 10800);
  Word(region, 7200);
  region += std::string(20, '\0');
  body += ByteRecord(0xB7, region);
  for (unsigned i = 0; i < 200; ++i) {
    const unsigned x = 1440 + (i % 10) * 900;
    const unsigned y = (i / 10) * 360;
    if (i % 2 == 0) {
      body += Element(0xB8, x, y);
      std::string text;
      Dword(text, 0x0A000001);
      text += "Label " + std::to_string(1000 + i);
      body += WordRecord(0xFF85, text);
    } else {
      body += Element(0xBA, x, y);
      std::string keyword;
      Dword(keyword, 0x0A000001);
      Word(keyword, 3);
      Word(keyword, 1);
      keyword += "010";
      keyword += std::string(2, '\0');
      Word(keyword, 5);
      Word(keyword, 7);
      Word(keyword, 6);
      keyword += "Red|rGreen|gBlue|b";
      body += WordRecord(0xFF8F, keyword);
    }
    body += ByteRecord(0x81, "");
  }
  body += ByteRecord(0xB9, std::string(16, '\0'));
  return body;
}

void BM_RenderLayoutRegion(benchmark::State& state) {
  qvbench::RenderBodyAgainstWalk(state, Region200(), "", "layout.nsf");
}
BENCHMARK(BM_RenderLayoutRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
