// Image files made by libgd, the stored records that hold them, and the
// fixture of the image tests: records in host form and the encoders'
// outputs.
#pragma once
#include <gd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "media/images.h"
#include "media_fixture.h"
#include "records/image_data.h"
#include "records/rtnotes.h"
#include "support/stored_images.h"

namespace qv::media_testing {

// Pictures of noise (so that they span several segments) with a band of
// colour, made by libgd.
inline std::string MakeImage(const std::string& kind, int w, int h) {
  gdImagePtr im = gdImageCreateTrueColor(w, h);
  unsigned seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int v = static_cast<int>(seed >> 16);
      gdImageSetPixel(im, x, y, gdTrueColor(v & 255, (v >> 8) & 255, (x * 255) / w));
    }
  }
  gdImageFilledRectangle(im, 0, h / 3, w - 1, h / 2, gdTrueColor(20, 40, 200));
  int size = 0;
  void* data = nullptr;
  if (kind == "gif") {
    data = gdImageGifPtr(im, &size);
  } else if (kind == "png") {
    data = gdImagePngPtr(im, &size);
  } else {
    gdImageInterlace(im, kind == "progressive" ? 1 : 0);
    data = gdImageJpegPtr(im, &size, 90);
  }
  std::string bytes(static_cast<char*>(data), static_cast<size_t>(size));
  gdFree(data);
  gdImageDestroy(im);
  return bytes;
}

struct Oracle {
  std::string description;
  unsigned width = 0;
  unsigned height = 0;
};

// What the file command says of the file, with the last "W x H" (or "WxH")
// in it.
inline Oracle FileCommand(const std::string& path) {
  testing::ProgramRun run = testing::RunProgram("file", {"-b", path});
  EXPECT_EQ(run.code, 0) << run.err;
  Oracle o{run.out};
  const std::string& t = run.out;
  auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  for (size_t x = 1; x + 1 < t.size(); ++x) {
    if (t[x] != 'x') continue;
    size_t left = x - (t[x - 1] == ' ' ? 1 : 0);
    size_t right = x + 1 + (t[x + 1] == ' ' ? 1 : 0);
    if (left == 0 || !digit(left - 1) || !digit(right)) continue;
    size_t begin = left;
    while (begin > 0 && digit(begin - 1)) --begin;
    size_t end = right;
    while (digit(end)) ++end;
    o.width = static_cast<unsigned>(std::stoul(t.substr(begin, left - begin)));
    o.height = static_cast<unsigned>(std::stoul(t.substr(right, end - right)));
  }
  return o;
}

// The MD5 of a file as md5sum gives it (32 hexadecimal digits).
inline std::string Md5sumOf(const std::string& path) {
  const testing::ProgramRun run = testing::RunProgram("md5sum", {path});
  EXPECT_EQ(run.code, 0) << run.err;
  return run.out.substr(0, 32);
}

using testing::ImageRun;
using testing::LongRecord;
using testing::Put16;
using testing::Put32;
using testing::StoredImage;

// The stored records of a run made by the builders above (long headers and
// the byte-header second image header), each without its pad byte.
inline std::vector<std::string> SplitStored(const std::string& run) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 2 <= run.size()) {
    const auto high = static_cast<unsigned char>(run[at + 1]);
    size_t length = high;
    if (high == 0) {
      if (at + 6 > run.size()) break;
      length = 0;
      for (int k = 3; k >= 0; --k) length = length << 8 | static_cast<unsigned char>(run[at + 2 + k]);
    }
    if (length < 2 || at + length > run.size()) break;
    out.push_back(run.substr(at, length));
    at += length + (length & 1);
  }
  return out;
}

// Records in host form, converted by an item, each in an allocation of its
// own exact size (so that a read past one is caught), linked as a list the
// test owns.
class HostList {
 public:
  HostList(VexilRTItem* item, const std::string& run) {
    const std::vector<std::string> stored = SplitStored(run);
    for (const std::string& r : stored) {
      std::string copy = r;
      unsigned long length = copy.size();
      const auto sig = static_cast<WORD>(static_cast<unsigned char>(copy[0]));
      const char* host = item->ConvertFromCanonicalData(copy.data(), sig, &length);
      if (host == nullptr) continue;
      bytes_.emplace_back(new char[length]);
      std::memcpy(bytes_.back().get(), host, length);
      RTRecordNode n;
      n.signature = sig;
      n.length = static_cast<DWORD>(length);
      n.data = bytes_.back().get();
      nodes_.push_back(n);
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
      nodes_[i].recordNumber = static_cast<DWORD>(i + 1);
      nodes_[i].prev = i > 0 ? &nodes_[i - 1] : nullptr;
      nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
  }
  RTRecordNode* node(size_t i) { return &nodes_[i]; }
  std::vector<RTRecordNode>& nodes() { return nodes_; }

 private:
  std::vector<std::unique_ptr<char[]>> bytes_;
  std::vector<RTRecordNode> nodes_;
};

class ImagesTest : public MediaTest {
 public:
  ImagesTest() : item_(new VexilRTItem(&session_)) {}
  ~ImagesTest() override { delete item_; }

  // The host records of a stored run, as a list the test owns.
  std::unique_ptr<HostList> Host(const std::string& run) {
    return std::make_unique<HostList>(item_, run);
  }
  std::unique_ptr<HostList> Image(const std::string& bytes, const ImageRun& how = {}) {
    return Host(StoredImage(bytes, how));
  }

  std::string ToFile(const RTRecordNode* node, WORD style, int breaks, DWORD* length) {
    OutputFile out(data_.File("enc" + std::to_string(++outputs_)));
    *length = EncodeImageBase64(&session_, nullptr, 0, node, out.get(), style, breaks, nullptr);
    return out.Text();
  }
  std::string ToText(const RTRecordNode* node, WORD style, int breaks, DWORD* length) {
    std::vector<char> text(1 << 20, '\0');
    *length = EncodeImageBase64(&session_, text.data(), static_cast<DWORD>(text.size()), node,
                                nullptr, style, breaks, nullptr);
    return text.data();
  }
  std::string ToStream(const RTRecordNode* node, WORD style, int breaks, DWORD* length) {
    session_.CleanUpCachedStuff("img");
    *length = RetrieveImageData(&session_, "img", node, style, breaks);
    std::string text(session_.LengthOfCachedStuff("img"), '\0');
    session_.CopyFromCachedStuff(static_cast<DWORD>(text.size()), "img", text.data());
    session_.CleanUpCachedStuff("img");
    return text;
  }

  VexilRTItem* item_;
  int outputs_ = 0;
};

}  // namespace qv::media_testing
