// The one reader of escape and control sequences: a table-driven scanner in
// the shape of the DEC ANSI parser's state diagram (ground, escape, CSI,
// DCS and the strings), fed in pieces of any size with its state kept
// between them. Two views of the same machine:
// - step(b): the action one byte takes (print, execute, collect, param,
//   dispatch, a string byte ...), for readers that follow a stream byte by
//   byte (the key filter, the caller's UTF-8 translation);
// - scan(data, n, sink): whole events for the sink: runs of printed bytes,
//   controls, escape sequences, control sequences and strings.
// The door's stream is code page 437: without C1 recognition (the default)
// bytes 0x80-0xFF are characters, and one inside an escape or control
// sequence breaks it off and is printed. With C1 recognition it reads as an
// 8-bit terminal does (0x9B is CSI, 0x9D OSC, 0x90 DCS, ...).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc::ansi {

constexpr uint8_t Esc = 0x1B;

// The bounds every reader of control sequences keeps: libvterm and
// libtermkey hold 16 numbers, and no sequence a screen or a key uses has a
// number of more than 5 digits.
constexpr size_t MaxParameters = 16;
constexpr size_t MaxParameterDigits = 5;
// Parameter and intermediate bytes a sequence keeps; one with more is too
// long for any terminal to read right and is marked as such.
constexpr size_t MaxSequenceBytes = 128;
// Bytes of a string's content kept for the event (the rest is counted).
constexpr size_t MaxStringBytes = 256;

enum class State : uint8_t {
  Ground,
  Escape,
  EscapeIntermediate,
  CsiEntry,
  CsiParam,
  CsiIntermediate,
  CsiIgnore,
  DcsEntry,
  DcsParam,
  DcsIntermediate,
  DcsPassthrough,
  DcsIgnore,
  OscString,
  SosPmApcString,
};
constexpr int StateCount = 14;

// The states inside a string (DCS, OSC, SOS, PM, APC), its header included.
constexpr bool inString(State s) { return s >= State::DcsEntry; }

enum class Action : uint8_t {
  Ignore,       // nothing for the reader (DEL inside a sequence, a string's introducer)
  Print,        // a character
  Execute,      // a control carried out; inside a sequence the sequence goes on
  Begin,        // ESC, the byte after it that opens a CSI or a string, or an 8-bit introducer
  Collect,      // an intermediate byte (0x20-0x2F)
  Param,        // a parameter byte (a digit, ";", ":", or a leading private marker)
  EscDispatch,  // the final byte of an escape sequence
  CsiDispatch,  // the final byte of a control sequence
  Put,          // a byte of a string's content
  Abort,        // breaks the open sequence off and is printed (a CP437 byte 0x80-0xFF)
};

enum class StringKind : uint8_t { Dcs, Osc, Sos, Pm, Apc };

// An escape or control sequence as it came.
struct Sequence {
  std::string_view params;         // the parameter bytes ("1;33", "?1000")
  std::string_view intermediates;  // 0x20-0x2F bytes
  uint8_t final = 0;
  bool tooLong = false;  // more than MaxSequenceBytes: params and intermediates are cut

  // The private marker ("<", "=", ">" or "?") leading the parameters, or 0.
  uint8_t marker() const {
    uint8_t b = params.empty() ? 0 : static_cast<uint8_t>(params[0]);
    return b >= 0x3C ? b : 0;
  }
  // Parameters of digits and ";" only, with no marker or intermediates.
  bool plainNumbers() const;
  // Plain numbers, at most MaxParameters of at most MaxParameterDigits digits.
  bool withinLimits() const;
};

struct String {
  StringKind kind;
  std::string_view content;  // at most MaxStringBytes
  size_t length = 0;         // the whole content's length
};

// A sink for scan(): any type with these members (called inline, no virtual
// calls):
//   void print(const uint8_t* run, size_t n);  // characters, in order
//   void control(uint8_t b);                    // a control carried out
//   void escape(const Sequence& s);             // ESC, intermediates, final
//   void csi(const Sequence& s);                // a whole control sequence
//   void string(const String& s);               // a whole string
// A sequence broken off by CAN, SUB, ESC or an Abort byte gives no event.
//
// A set of bytes a reader takes as they are in the ground state (for
// scanPlain): a run of them goes to sink.plain(run, n) in one piece, the
// fast path for text. Only bytes that keep the ground state belong in it
// (never ESC, nor C1 controls when they are recognised).
using ByteSet = std::array<bool, 256>;

class EscScanner {
 public:
  explicit EscScanner(bool c1 = false) : c1_(c1) {}

  State state() const { return state_; }
  bool ground() const { return state_ == State::Ground; }
  // Back to the ground state, as new.
  void reset() {
    state_ = State::Ground;
    stringEnded_ = false;
    final_ = paramLength_ = intermediateLength_ = 0;
    tooLong_ = false;
    stringLength_ = 0;
  }

  // Takes one byte: its action in the state the byte found. After Begin the
  // sequence is empty; after CsiDispatch or EscDispatch sequence() is whole.
  Action step(uint8_t b);
  // The open (or just dispatched) sequence.
  Sequence sequence() const;
  // A string ended with the byte just stepped (BEL, ST, CAN, SUB, ESC).
  bool stringEnded() const { return stringEnded_; }
  String string() const;

  template <class Sink>
  void scan(const uint8_t* data, size_t length, Sink& sink) {
    scanWith<false>(data, length, sink, GroundPrints[c1_ ? 1 : 0]);
  }
  // As scan, with the runs of plain bytes in ground to sink.plain(run, n).
  template <class Sink>
  void scanPlain(const uint8_t* data, size_t length, Sink& sink, const ByteSet& plain) {
    scanWith<true>(data, length, sink, plain);
  }

  // One entry of the state table: the byte's action and the next state.
  struct Transition {
    Action action;
    State next;
  };
  // [C1 recognised][state][byte]
  static const std::array<std::array<std::array<Transition, 256>, StateCount>, 2> Table;
  // The bytes printed in the ground state, [C1 recognised].
  static const std::array<ByteSet, 2> GroundPrints;

 private:
  template <bool Plain, class Sink>
  void scanWith(const uint8_t* data, size_t length, Sink& sink, const ByteSet& run);
  void begin(uint8_t b, State next);
  void collect(uint8_t b);
  void put(uint8_t b);

  bool c1_;
  State state_ = State::Ground;
  bool stringEnded_ = false;
  StringKind stringKind_ = StringKind::Osc;
  uint8_t final_ = 0;
  uint8_t paramLength_ = 0;
  uint8_t intermediateLength_ = 0;
  bool tooLong_ = false;
  size_t stringLength_ = 0;
  char params_[MaxSequenceBytes] = {};
  char intermediates_[MaxSequenceBytes] = {};
  char string_[MaxStringBytes] = {};
};

// Whether b is printed in the ground state (the scan's fast path).
constexpr bool printsInGround(uint8_t b, bool c1) {
  return b >= 0x20 && b != 0x7F && (!c1 || b < 0x80 || b >= 0xA0);
}

inline Action EscScanner::step(uint8_t b) {
  const Transition t = Table[c1_ ? 1 : 0][static_cast<int>(state_)][b];
  stringEnded_ = inString(state_) && !inString(t.next);
  // Read as an 8-bit terminal, a GR byte inside a sequence is its GL twin.
  uint8_t g = c1_ && b >= 0xA0 ? static_cast<uint8_t>(b - 0x80) : b;
  switch (t.action) {
    case Action::Begin: begin(b, t.next); break;
    case Action::Collect:
    case Action::Param: collect(g); break;
    case Action::EscDispatch:
    case Action::CsiDispatch: final_ = g; break;
    case Action::Put: put(b); break;
    default: break;
  }
  state_ = t.next;
  return t.action;
}

inline void EscScanner::collect(uint8_t b) {
  if (paramLength_ + intermediateLength_ >= MaxSequenceBytes) {
    tooLong_ = true;
    return;
  }
  if (b >= 0x20 && b <= 0x2F) intermediates_[intermediateLength_++] = static_cast<char>(b);
  else params_[paramLength_++] = static_cast<char>(b);
}

template <bool Plain, class Sink>
void EscScanner::scanWith(const uint8_t* data, size_t length, Sink& sink, const ByteSet& run) {
  const ByteSet& prints = GroundPrints[c1_ ? 1 : 0];
  for (size_t i = 0; i < length;) {
    // Text in the ground state, in runs: plain bytes, then printed ones.
    while (state_ == State::Ground && i < length) {
      size_t end = i;
      while (end < length && run[data[end]]) ++end;
      if (end > i) {
        if constexpr (Plain) sink.plain(data + i, end - i);
        else sink.print(data + i, end - i);
      }
      i = end;
      if constexpr (Plain) {
        while (end < length && prints[data[end]] && !run[data[end]]) ++end;
        if (end > i) sink.print(data + i, end - i);
      }
      if (end == i) break;
      i = end;
    }
    if (i == length) break;
    uint8_t b = data[i++];
    Action action = step(b);
    if (stringEnded_) sink.string(string());
    switch (action) {
      case Action::Print:
      case Action::Abort: sink.print(&b, 1); break;
      case Action::Execute: sink.control(b); break;
      case Action::EscDispatch: sink.escape(sequence()); break;
      case Action::CsiDispatch: sink.csi(sequence()); break;
      default: break;
    }
  }
}

}  // namespace pc::ansi
