/*
 * Compresses known text with zlib and Brotli, feeds it to the decoder that for_encoding picks for
 * a header value, and checks what reaches the callback. Further tests cover codings without a
 * decoder, broken input, the limit on inflated output and the filtering of an Accept-Encoding
 * value.
 */
#include "provider_calls/content_decoder.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace zemko::provider_calls {
namespace {

// The window bits also choose the wrapper: 15 gives a zlib header, and 31, which is 15 + 16, gives
// a gzip one.
std::string zlib_encode(std::string_view text, int window_bits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // A buffer of the bound's size lets one deflate call with Z_FINISH reach the end of the stream;
  // the output is then cut to what was written.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string brotli_encode(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  // Holds the room available on entry and the number of bytes written on return.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string sample() {
  // Comes to 88,890 bytes, 14 fixed ones per event plus the digits, which is more than the 32 KiB
  // window of deflate.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "data: {\"n\":" + std::to_string(i) + "}\n\n";
  return text;
}

struct Coding {
  std::string name;
  std::string header;
  // A plain function pointer, which the lambdas below convert to because they capture nothing.
  std::string (*encode)(std::string_view);
};

class Decoding : public ::testing::TestWithParam<Coding> {};

// Fed in small pieces, as an answer arrives, every coding gives back the original text.
TEST_P(Decoding, PieceByPieceGivesTheOriginal) {
  const auto text = sample();
  const auto encoded = GetParam().encode(text);
  auto decoder = ContentDecoder::for_encoding(GetParam().header);
  ASSERT_NE(decoder, nullptr);
  std::string decoded;
  // Seven bytes at a time splits headers and compressed blocks across feeds; substr shortens the
  // last piece.
  for (std::size_t at = 0; at < encoded.size(); at += 7) {
    ASSERT_TRUE(decoder->feed(std::string_view(encoded).substr(at, 7),
                              [&](std::string_view piece) { decoded += piece; }));
  }
  EXPECT_EQ(decoded, text);
}

// The ` X-GZIP ` row shows that case and surrounding spaces in the header value do not matter. The
// names become part of the test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Codings, Decoding,
    ::testing::Values(
        Coding{"None", "", [](std::string_view t) { return std::string(t); }},
        Coding{"Identity", "identity", [](std::string_view t) { return std::string(t); }},
        Coding{"Gzip", "gzip", [](std::string_view t) { return zlib_encode(t, 31); }},
        Coding{"XGzip", " X-GZIP ", [](std::string_view t) { return zlib_encode(t, 31); }},
        Coding{"Deflate", "deflate", [](std::string_view t) { return zlib_encode(t, 15); }},
        Coding{"Brotli", "br", brotli_encode}),
    [](const auto& info) { return info.param.name; });

TEST(ContentDecoder, UnknownCodingsHaveNoDecoder) {
  // A list such as `gzip, br` is refused although each of its codings has a decoder alone.
  for (const char* coding : {"zstd", "compress", "gzip, br", "bogus"})
    EXPECT_EQ(ContentDecoder::for_encoding(coding), nullptr) << coding;
}

TEST(ContentDecoder, BrokenInputFailsAndStaysFailed) {
  for (const char* coding : {"gzip", "br"}) {
    auto decoder = ContentDecoder::for_encoding(coding);
    auto ignore = [](std::string_view) {};
    EXPECT_FALSE(decoder->feed("this is not compressed at all, not even a little", ignore))
        << coding;
    // For gzip this second input is well formed by itself, so its refusal shows that the decoder
    // remembers the earlier failure.
    EXPECT_FALSE(decoder->feed(zlib_encode("x", 31), ignore)) << coding;
  }
}

// A small answer that would inflate past the limit is given up, not inflated to the end.
TEST(ContentDecoder, ADecompressionBombStopsAtTheLimit) {
  const std::string zeros(kDecodedLimit + 1024 * 1024, '\0');
  for (const auto& [coding, encoded] :
       {std::pair{"gzip", zlib_encode(zeros, 31)}, std::pair{"br", brotli_encode(zeros)}}) {
    auto decoder = ContentDecoder::for_encoding(coding);
    std::size_t produced = 0;
    EXPECT_FALSE(decoder->feed(encoded, [&](std::string_view piece) { produced += piece.size(); }))
        << coding;
    // Output may be handed on before the limit is hit, so the count can reach the limit but not
    // pass it.
    EXPECT_LE(produced, kDecodedLimit) << coding;
  }
}

// The bound is for what inflates: an answer sent as it is passes whole however long it is.
TEST(ContentDecoder, AnUncompressedAnswerHasNoBound) {
  auto decoder = ContentDecoder::for_encoding("");
  const std::string piece(1024 * 1024, 'x');
  std::size_t passed = 0;
  // One piece more than the limit is sent; the exact sum below holds only while the limit is a
  // multiple of the 1 MiB piece.
  for (std::size_t sent = 0; sent <= kDecodedLimit; sent += piece.size())
    ASSERT_TRUE(decoder->feed(piece, [&](std::string_view out) { passed += out.size(); }));
  EXPECT_EQ(passed, kDecodedLimit + piece.size());
}

TEST(ContentDecoder, AcceptEncodingKeepsOnlyDecodableCodings) {
  // A dropped coding takes its q value with it, and kept names are lowercased. The wildcard is
  // dropped as well, since it would permit codings that have no decoder.
  const std::pair<std::string, std::string> cases[] = {
      {"gzip, deflate, br, zstd", "gzip, deflate, br"},
      {"zstd;q=1.0, br;q=0.9", "br;q=0.9"},
      {"zstd", ""},
      {"*", ""},
      {" GZIP ;q=0.5 ,identity", "gzip ;q=0.5, identity"},
  };
  for (const auto& [given, kept] : cases)
    EXPECT_EQ(decodable_accept_encoding(given), kept) << given;
}

}  // namespace
}  // namespace zemko::provider_calls
