/*
 * Checks InputDecoder, which turns raw terminal bytes into key, mouse and terminal-reply messages.
 * Tests feed bytes with feed, end with flush as a pause would, and turn the messages into names
 * through describe so they can be compared with a table of cases. The same table is replayed split
 * at every point, byte by byte and all concatenated, so a result must never depend on how the
 * bytes arrive. Further tests cover what pending, waitHint and flush do with an unfinished
 * sequence, how pastes are gathered and cut into pieces, and how time ends an unterminated paste.
 */
#include "tui/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovi::tui {
namespace {

// Names a message for comparison: a key by its own name, a mouse event with its zero-based cell, a
// terminal reply with its raw bytes, and anything else as a question mark, which no case expects.
std::string describe(const Msg& m) {
  if (auto* k = std::any_cast<KeyMsg>(&m)) return k->name();
  if (auto* mo = std::any_cast<MouseMsg>(&m)) {
    return "mouse:" + mo->name() + "@" + std::to_string(mo->x) + "," + std::to_string(mo->y);
  }
  if (auto* r = std::any_cast<TerminalReplyMsg>(&m)) return "reply:" + r->bytes;
  return "?";
}

std::vector<std::string> names(const std::vector<Msg>& msgs) {
  std::vector<std::string> out;
  for (auto& m : msgs) out.push_back(describe(m));
  return out;
}

// Feeds the chunks in order and flushes at the end, as after a pause of the terminal.
std::vector<std::string> decode(const std::vector<std::string>& chunks) {
  InputDecoder d;
  std::vector<std::string> out;
  for (auto& c : chunks) {
    for (auto& n : names(d.feed(c))) out.push_back(n);
  }
  for (auto& n : names(d.flush())) out.push_back(n);
  return out;
}

struct Case {
  std::string bytes;
  std::vector<std::string> want;
};

// The shared table of byte strings and the names they must decode to, built once. The mouse cases
// show zero-based cells: column 10, row 5 in the bytes becomes @9,4. Focus reports decode to
// nothing, a bracketed paste shows as its text in square brackets with CR and CRLF turned into
// line feeds, and an invalid byte becomes a replacement character.
const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"a", {"a"}},
      {"aB", {"a", "B"}},
      {" ", {" "}},
      {"é日", {"é", "日"}},
      {"\r", {"enter"}},
      {"\t", {"tab"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"ctrl+h"}},
      {"\x01", {"ctrl+a"}},
      {"\x03", {"ctrl+c"}},
      {"\x0a", {"ctrl+j"}},
      {"\x0b", {"ctrl+k"}},
      {"\x1a", {"ctrl+z"}},
      {std::string("\0", 1), {"ctrl+@"}},
      {"\x1b[A", {"up"}},
      {"\x1b[B", {"down"}},
      {"\x1b[C", {"right"}},
      {"\x1b[D", {"left"}},
      {"\x1bOA", {"up"}},
      {"\x1b[1;5A", {"ctrl+up"}},
      {"\x1b[1;5B", {"ctrl+down"}},
      {"\x1b[1;3D", {"alt+left"}},
      {"\x1b\x1b[C", {"alt+right"}},
      {"\x1b[1;2C", {"shift+right"}},
      {"\x1b[H", {"home"}},
      {"\x1b[F", {"end"}},
      {"\x1b[1~", {"home"}},
      {"\x1b[4~", {"end"}},
      {"\x1bOH", {"home"}},
      {"\x1b[1;5H", {"ctrl+home"}},
      {"\x1b[1;5F", {"ctrl+end"}},
      {"\x1b[7^", {"ctrl+home"}},
      {"\x1b[2~", {"insert"}},
      {"\x1b[3~", {"delete"}},
      {"\x1b[5~", {"pgup"}},
      {"\x1b[6~", {"pgdown"}},
      {"\x1b[5;5~", {"ctrl+pgup"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {"f1", "f2", "f3", "f4"}},
      {"\x1b[11~\x1b[[B", {"f1", "f2"}},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~", {"f5", "f6", "f7", "f8"}},
      {"\x1b[20~\x1b[21~\x1b[23~\x1b[24~", {"f9", "f10", "f11", "f12"}},
      {"\x1b[1;2P", {"shift+f1"}},
      {"\x1b"
       "b",
       {"alt+b"}},
      {"\x1b"
       "d",
       {"alt+d"}},
      {"\x1b<", {"alt+<"}},
      {"\x1b\x7f", {"alt+backspace"}},
      {"\x1b\x01", {"alt+ctrl+a"}},
      {"\x1b ", {"alt+ "}},
      // Answers to terminal queries are never keys, and what follows them still is. They
      // arrive whole, for a program that asked.
      {"\x1b]11;rgb:1e1e/1e1e/1e1e\x07x", {"reply:\x1b]11;rgb:1e1e/1e1e/1e1e\x07", "x"}},
      {"\x1b]10;rgb:ffff/ffff/ffff\x1b\\y", {"reply:\x1b]10;rgb:ffff/ffff/ffff\x1b\\", "y"}},
      {"\x1bP>|xterm(372)\x1b\\", {"reply:\x1bP>|xterm(372)\x1b\\"}},
      {"\x1b[?62;22c", {"reply:\x1b[?62;22c"}},
      {"\x1b[>41;372;0c", {"reply:\x1b[>41;372;0c"}},
      {"\x1b[?2004;1$y", {"reply:\x1b[?2004;1$y"}},
      {"\x1b[12;40R", {"reply:\x1b[12;40R"}},
      {"\x1b[0n", {"reply:\x1b[0n"}},
      {"\x1b[I\x1b[O", {}},
      {"\x1b[8;24;80t", {"reply:\x1b[8;24;80t"}},
      // Keys a program may want that only the terminal's own encodings tell apart.
      {"\x1b[1;5D\x1b[1;2A\x1b[1;6C", {"ctrl+left", "shift+up", "ctrl+shift+right"}},
      {"\x1b[1;5P\x1b[15;2~\x1b[24;5~", {"ctrl+f1", "shift+f5", "ctrl+f12"}},
      {"\x1b[6;2~\x1b[2;5~", {"shift+pgdown", "ctrl+insert"}},
      {"\x1c\x1d\x1e\x1f", {"ctrl+\\", "ctrl+]", "ctrl+^", "ctrl+_"}},
      {"\x1b\x1bOP", {"alt+f1"}},
      {"\x1b[<0;10;5M", {"mouse:left press@9,4"}},
      {"\x1b[<0;10;5m", {"mouse:left release@9,4"}},
      {"\x1b[<2;1;1M", {"mouse:right press@0,0"}},
      {"\x1b[<1;3;3M", {"mouse:middle press@2,2"}},
      {"\x1b[<64;3;4M", {"mouse:wheel up@2,3"}},
      {"\x1b[<65;3;4M", {"mouse:wheel down@2,3"}},
      {"\x1b[<32;5;6M", {"mouse:left motion@4,5"}},
      {"\x1b[<35;5;6M", {"mouse:motion@4,5"}},
      {"\x1b[<16;2;2M", {"mouse:ctrl+left press@1,1"}},
      {"\x1b[<4;2;2M", {"mouse:shift+left press@1,1"}},
      {"\x1b[<8;2;2M", {"mouse:alt+left press@1,1"}},
      {"\x1b[<128;2;2M", {"mouse:backward press@1,1"}},
      {"\x1b[M !!", {"mouse:left press@0,0"}},
      {"\x1b[M#!!", {"mouse:release@0,0"}},
      {"\x1b[200~hello\r\nworld\rend\x1b[201~", {"[hello\nworld\nend]"}},
      {"\x1b[200~y\x1b[201~", {"[y]"}},
      {"\x1b[200~a\x1b[Ab\x1b[201~c", {"[a\x1b[Ab]", "c"}},
      {"\xff", {"\xEF\xBF\xBD"}},
  };
  return kCases;
}

// Each case as a single chunk followed by a flush.
TEST(InputDecoder, DecodesEveryKnownSequence) {
  for (const auto& c : cases()) {
    EXPECT_EQ(decode({c.bytes}), c.want) << "bytes: " << testing::PrintToString(c.bytes);
  }
}

// Terminals and pipes may cut a sequence anywhere; the result must not depend on where.
TEST(InputDecoder, SameResultForEverySplitPoint) {
  for (const auto& c : cases()) {
    // Every cut from 1 to size minus 1 gives two non-empty pieces; one-byte cases have no cut and
    // are covered by the byte-by-byte pass below.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      EXPECT_EQ(decode({c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.want)
          << "bytes: " << testing::PrintToString(c.bytes) << " cut at " << cut;
    }
    std::vector<std::string> single;
    for (char ch : c.bytes) single.emplace_back(1, ch);
    EXPECT_EQ(decode(single), c.want) << "byte by byte: " << testing::PrintToString(c.bytes);
  }
}

// Concatenating all cases passes only if no case leaves state behind that changes how the next one
// decodes.
TEST(InputDecoder, AllCasesInOneStream) {
  std::string all;
  std::vector<std::string> want;
  for (const auto& c : cases()) {
    all += c.bytes;
    want.insert(want.end(), c.want.begin(), c.want.end());
  }
  EXPECT_EQ(decode({all}), want);
}

TEST(InputDecoder, LoneEscWaitsThenBecomesEsc) {
  InputDecoder d;
  // A lone escape may start a sequence, so nothing is emitted yet; the decoder holds it and asks
  // the caller to wait kEscWait before flushing.
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.waitHint(), InputDecoder::kEscWait);
  EXPECT_EQ(names(d.flush()), std::vector<std::string>{"esc"});
  EXPECT_FALSE(d.pending());
  // Nothing is held any more, so the hint drops to zero.
  EXPECT_EQ(d.waitHint().count(), 0);

  // Two presses of Esc separated by a pause are two keys, not alt+esc.
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_EQ(names(d.flush()), std::vector<std::string>{"esc"});
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_EQ(names(d.flush()), std::vector<std::string>{"esc"});
}

TEST(InputDecoder, IncompleteSequencesAtAPauseNeverBecomeText) {
  struct Flushed {
    std::string bytes;
    std::vector<std::string> want;
  };
  // What a flush makes of each unfinished input: an escape followed by a byte that could begin a
  // sequence becomes an alt key, a half-read parameter list, mouse report or query reply is
  // dropped, and each byte of a cut multibyte character becomes its own replacement character.
  const std::vector<Flushed> table = {
      {"\x1b[", {"alt+["}},
      {"\x1bO", {"alt+O"}},
      {"\x1b\x1b", {"alt+esc"}},
      {"\x1b[1;5", {}},
      {"\x1b[<0;10", {}},
      {"\x1b]11;rgb:1e1e/1e", {}},
      {"\xe6\x97", {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
  };
  for (const auto& f : table) {
    EXPECT_EQ(decode({f.bytes}), f.want) << testing::PrintToString(f.bytes);
  }
}

TEST(InputDecoder, QueryAnswerGetsMoreTimeThanEsc) {
  InputDecoder d;
  EXPECT_TRUE(d.feed("\x1b]11;rgb:00").empty());
  // A partial query reply asks for kStringWait rather than kEscWait; the rest arrives in the next
  // feed and the reply is emitted whole, followed by q.
  EXPECT_EQ(d.waitHint(), InputDecoder::kStringWait);
  EXPECT_EQ(names(d.feed("00/0000/0000\x1b\\q")),
            (std::vector<std::string>{"reply:\x1b]11;rgb:0000/0000/0000\x1b\\", "q"}));
}

TEST(InputDecoder, PasteIsOneMessageWithItsFlag) {
  InputDecoder d;
  EXPECT_TRUE(d.feed("\x1b[200~line one\rline").empty());
  EXPECT_EQ(d.waitHint(), InputDecoder::kPasteWait);
  // The end marker is split between this feed and the next, so the paste stays open and nothing is
  // emitted until 1~ completes it.
  EXPECT_TRUE(d.feed(" two\x1b[20").empty());
  auto msgs = d.feed("1~");
  ASSERT_EQ(msgs.size(), 1u);
  auto key = std::any_cast<KeyMsg>(msgs[0]);
  EXPECT_TRUE(key.paste);
  EXPECT_EQ(key.type, KeyType::Runes);
  // The lone carriage return inside the paste comes out as a line feed.
  EXPECT_EQ(key.text(), "line one\nline two");
}

TEST(InputDecoder, PasteWithoutEndMarkerEndsAtPause) {
  InputDecoder d;
  EXPECT_TRUE(d.feed("\x1b[200~abc\x1b[2").empty());
  auto msgs = d.flush();
  ASSERT_EQ(msgs.size(), 1u);
  // A flush ends the open paste; the partial end marker is kept as pasted text, and the decoder is
  // back to ordinary keys afterwards.
  EXPECT_EQ(std::any_cast<KeyMsg>(msgs[0]).text(), "abc\x1b[2");
  EXPECT_EQ(names(d.feed("x")), std::vector<std::string>{"x"});
}

TEST(InputDecoder, HugePasteArrivesInBoundedPiecesWithNothingLost) {
  std::string text;
  while (text.size() < 3 * InputDecoder::kMaxPasteChunk) text += "päste 日本 ";
  InputDecoder d;
  std::vector<Msg> msgs = d.feed("\x1b[200~");
  // Feeds the text in 4096-byte slices, which may cut a multibyte character; the checks below
  // require only that the pieces join back to the exact text.
  for (size_t i = 0; i < text.size(); i += 4096) {
    for (auto& m : d.feed(std::string_view(text).substr(i, 4096))) msgs.push_back(m);
  }
  for (auto& m : d.feed("\x1b[201~")) msgs.push_back(m);
  ASSERT_GE(msgs.size(), 3u);
  std::string joined;
  for (auto& m : msgs) {
    auto k = std::any_cast<KeyMsg>(m);
    EXPECT_TRUE(k.paste);
    // Each piece stays within kMaxPasteChunk plus one slice.
    EXPECT_LE(k.text().size(), InputDecoder::kMaxPasteChunk + 4096);
    joined += k.text();
  }
  EXPECT_EQ(joined.size(), text.size());
  // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print both texts of several chunks
  // each.
  EXPECT_TRUE(joined == text);
}

TEST(InputDecoder, KeyFieldsForModels) {
  InputDecoder d;
  auto msgs = d.feed(
      "\x1b"
      "x日\x1b[1;5A");
  ASSERT_EQ(msgs.size(), 3u);
  // An escape before x yields one Runes key with alt set, not an escape key followed by x.
  auto alt = std::any_cast<KeyMsg>(msgs[0]);
  EXPECT_EQ(alt.type, KeyType::Runes);
  EXPECT_TRUE(alt.alt);
  EXPECT_EQ(alt.runes, U"x");
  auto wide = std::any_cast<KeyMsg>(msgs[1]);
  EXPECT_EQ(wide.runes, U"日");
  EXPECT_FALSE(wide.alt);
  auto up = std::any_cast<KeyMsg>(msgs[2]);
  EXPECT_EQ(up.type, KeyType::Up);
  EXPECT_TRUE(up.ctrl);
  EXPECT_TRUE(up.runes.empty());
}

}  // namespace
}  // namespace tovi::tui

namespace tovi::tui {
namespace {

// Malformed and over-long sequences vanish whole, however they are split; what follows
// them is still typed.
TEST(InputDecoderTest, MalformedSequencesAreDroppedWhole) {
  // The string is 3 + 5000 * 2 + 2 = 10005 bytes, fed as three chunks of at most 4096; the whole
  // parameter list is discarded as one sequence and only the x after it survives.
  std::string longCSI = "\x1b[1";
  for (int k = 0; k < 5000; ++k) longCSI += ";1";
  longCSI += "Ax";
  std::vector<std::string> chunks;
  for (size_t at = 0; at < longCSI.size(); at += 4096) chunks.push_back(longCSI.substr(at, 4096));
  EXPECT_EQ(decode(chunks), std::vector<std::string>{"x"});

  // Negative mouse parameters, whole or split, and a paste-start number carrying a second
  // parameter are each dropped, leaving only x.
  const std::vector<std::vector<std::string>> cases = {
      {"\x1b[<-5;-1;-1Mx"},
      {"\x1b[<-5", ";-1;-1Mx"},
      {"\x1b[200;5~x"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c), std::vector<std::string>{"x"}) << c[0];
}

// A paste whose end marker never comes ends after a while even though keys keep coming.
TEST(InputDecoderTest, UnterminatedPasteEndsByAge) {
  InputDecoder d;
  auto t0 = Clock::now();
  // feed takes the arrival time; the paste opens at t0.
  auto first = d.feed("\x1b[200~ls", t0);
  // One second past kPasteMaxAge, the next key first closes the paste, so the carriage return is
  // decoded as enter rather than pasted.
  auto later = d.feed("\r", t0 + InputDecoder::kPasteMaxAge + std::chrono::seconds(1));
  ASSERT_EQ(later.size(), 2u);
  auto* pasted = std::any_cast<KeyMsg>(&later[0]);
  ASSERT_NE(pasted, nullptr);
  EXPECT_TRUE(pasted->paste);
  EXPECT_EQ(describe(later[1]), "enter");
  EXPECT_FALSE(d.pending());
}

}  // namespace
}  // namespace tovi::tui
