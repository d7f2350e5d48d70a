/*
 * Builds the tables the scanner runs on and keeps the bytes of the open sequence. transition
 * settles first what acts in every state and the bytes from 0x80 up, then leaves the rest to
 * sevenBit; makeTable records the result for each state and byte, so step() only looks it up. On
 * the action found there, step() calls begin and put, and sequence() and string() hand out views
 * of the buffers.
 */
#include "pc/ansi/escscan.h"


namespace pc::ansi {
namespace {

constexpr uint8_t Bel = 0x07, Can = 0x18, Sub = 0x1A, Del = 0x7F;

using Transition = EscScanner::Transition;
using Table = std::array<std::array<Transition, 256>, StateCount>;

// The controls that stay controls inside a sequence: all C0 codes but
// CAN, SUB and ESC, which act in every state.
constexpr bool isC0(int b) { return b < 0x20 && b != Can && b != Sub && b != Esc; }

// A 7-bit byte (or, with C1 recognition, a GR byte read as its GL twin) in
// state s.
constexpr Transition sevenBit(State s, int b) {
  using A = Action;
  using S = State;
  // Each case tests its ranges in rising order and counts on the earlier returns: in Escape, b <
  // 0x30 means 0x20-0x2F, as the other controls have gone before and CAN, SUB and ESC never get
  // here.
  switch (s) {
    case S::Ground:
      if (b < 0x20 || b == Del) return {A::Execute, s};
      return {A::Print, s};
    case S::Escape:
      if (isC0(b)) return {A::Execute, s};
      if (b == Del) return {A::Ignore, s};
      if (b < 0x30) return {A::Collect, S::EscapeIntermediate};
      if (b == '[') return {A::Begin, S::CsiEntry};
      if (b == 'P') return {A::Begin, S::DcsEntry};
      if (b == ']') return {A::Begin, S::OscString};
      if (b == 'X' || b == '^' || b == '_') return {A::Begin, S::SosPmApcString};
      return {A::EscDispatch, S::Ground};
    case S::EscapeIntermediate:
      if (isC0(b)) return {A::Execute, s};
      if (b == Del) return {A::Ignore, s};
      if (b < 0x30) return {A::Collect, s};
      return {A::EscDispatch, S::Ground};
    // ESC [ ? 2 5 h takes Param three times, then CsiDispatch; ESC [ 1 ? h falls into CsiIgnore at
    // the marker and gives no event.
    case S::CsiEntry:
    case S::CsiParam:
      if (isC0(b)) return {A::Execute, s};
      if (b == Del) return {A::Ignore, s};
      if (b < 0x30) return {A::Collect, S::CsiIntermediate};
      // A private marker leads the parameters; one further on spoils them.
      if (b >= 0x3C && b <= 0x3F) return s == S::CsiEntry ? Transition{A::Param, S::CsiParam} : Transition{A::Ignore, S::CsiIgnore};
      if (b < 0x40) return {A::Param, S::CsiParam};
      return {A::CsiDispatch, S::Ground};
    case S::CsiIntermediate:
      if (isC0(b)) return {A::Execute, s};
      if (b == Del) return {A::Ignore, s};
      if (b < 0x30) return {A::Collect, s};
      if (b < 0x40) return {A::Ignore, S::CsiIgnore};
      return {A::CsiDispatch, S::Ground};
    case S::CsiIgnore:
      if (isC0(b)) return {A::Execute, s};
      if (b < 0x40 || b == Del) return {A::Ignore, s};
      return {A::Ignore, S::Ground};
    case S::DcsEntry:
    case S::DcsParam:
      if (b < 0x20 || b == Del) return {A::Ignore, s};
      if (b < 0x30) return {A::Collect, S::DcsIntermediate};
      if (b >= 0x3C && b <= 0x3F) return s == S::DcsEntry ? Transition{A::Param, S::DcsParam} : Transition{A::Ignore, S::DcsIgnore};
      if (b < 0x40) return {A::Param, S::DcsParam};
      // The final byte of the header opens the content but is not stored, so string() begins with
      // the byte after it.
      return {A::Ignore, S::DcsPassthrough};
    case S::DcsIntermediate:
      if (b < 0x20 || b == Del) return {A::Ignore, s};
      if (b < 0x30) return {A::Collect, s};
      if (b < 0x40) return {A::Ignore, S::DcsIgnore};
      return {A::Ignore, S::DcsPassthrough};
    case S::DcsPassthrough:
      if (b == Del) return {A::Ignore, s};
      return {A::Put, s};
    case S::DcsIgnore: return {A::Ignore, s};
    case S::OscString:
      if (b < 0x20) return {A::Ignore, s};
      return {A::Put, s};
    case S::SosPmApcString: return {A::Put, s};
  }
  return {A::Ignore, S::Ground};
}

constexpr Transition transition(bool c1, State s, int b) {
  using A = Action;
  using S = State;
  // What acts in every state: CAN and SUB cancel an open sequence or string
  // (in ground they are controls), ESC begins a sequence, BEL ends a string
  // (as xterm ends OSC with it).
  if (b == Can || b == Sub) return {s == S::Ground ? A::Execute : A::Ignore, S::Ground};
  if (b == Esc) return {A::Begin, S::Escape};
  if (b == Bel && inString(s)) return {A::Ignore, S::Ground};
  if (b < 0x80) return sevenBit(s, b);
  if (!c1) {
    // Code page 437 characters: printed, part of a string, or the end of a
    // sequence they break off.
    if (s == S::Ground) return {A::Print, s};
    if (s == S::DcsIgnore) return {A::Ignore, s};
    // This leans on the order of State: a byte in the DCS header moves on to DcsPassthrough, while
    // the other strings stay in their own state.
    if (inString(s)) return {A::Put, s >= S::DcsPassthrough ? s : S::DcsPassthrough};
    return {A::Abort, S::Ground};
  }
  if (b < 0xA0) {
    switch (b) {
      case 0x90: return {A::Begin, S::DcsEntry};
      case 0x9B: return {A::Begin, S::CsiEntry};
      case 0x9D: return {A::Begin, S::OscString};
      case 0x98:
      case 0x9E:
      case 0x9F: return {A::Begin, S::SosPmApcString};
      case 0x9C: return {A::Ignore, S::Ground};  // ST
      default: return {s == S::Ground ? A::Execute : A::Ignore, S::Ground};
    }
  }
  if (s == S::Ground) return {A::Print, s};
  if (inString(s)) return {s == S::DcsIgnore ? A::Ignore : A::Put, s};
  // Inside a sequence 0xB1 acts as 0x31, the digit 1, and step() stores it as that; strings,
  // above, keep the byte as it came.
  return sevenBit(s, b - 0x80);
}

constexpr Table makeTable(bool c1) {
  Table t{};
  for (int s = 0; s < StateCount; ++s)
    for (int b = 0; b < 256; ++b) t[s][b] = transition(c1, static_cast<State>(s), b);
  return t;
}


constexpr StringKind kindOf(State next, uint8_t b) {
  if (next == State::DcsEntry) return StringKind::Dcs;
  if (next == State::OscString) return StringKind::Osc;
  // The last three kinds share one state, so only the introducer, in its 7-bit or 8-bit form,
  // tells them apart.
  if (b == 'X' || b == 0x98) return StringKind::Sos;
  if (b == '^' || b == 0x9E) return StringKind::Pm;
  return StringKind::Apc;
}

}  // namespace

constinit const std::array<Table, 2> EscScanner::Table = {makeTable(false), makeTable(true)};

namespace {
constexpr ByteSet groundPrints(bool c1) {
  ByteSet set{};
  for (int b = 0; b < 256; ++b) set[b] = printsInGround(static_cast<uint8_t>(b), c1);
  return set;
}
}  // namespace

constinit const std::array<ByteSet, 2> EscScanner::GroundPrints = {groundPrints(false), groundPrints(true)};

bool Sequence::plainNumbers() const {
  if (!intermediates.empty() || tooLong) return false;
  for (char c : params)
    if (c != ';' && (c < '0' || c > '9')) return false;
  return true;
}

bool Sequence::withinLimits() const {
  if (!plainNumbers()) return false;
  // Separators are one fewer than numbers, so the count starts at 1: 1;33 holds two, and empty
  // numbers count too. Leading zeros count as digits, so 000001 is refused.
  size_t numbers = 1, digits = 0;
  for (char c : params) {
    if (c == ';') {
      if (++numbers > MaxParameters) return false;
      digits = 0;
    } else if (++digits > MaxParameterDigits) {
      return false;
    }
  }
  return true;
}

void EscScanner::begin(uint8_t b, State next) {
  paramLength_ = intermediateLength_ = 0;
  tooLong_ = false;
  final_ = 0;
  // An ESC that ends a string also comes through here, with Escape as the next state; the string's
  // kind and length must outlive it, as scan() reads them right after the step.
  if (inString(next)) {
    stringKind_ = kindOf(next, b);
    stringLength_ = 0;
  }
}

void EscScanner::put(uint8_t b) {
  if (stringLength_ < MaxStringBytes) string_[stringLength_] = static_cast<char>(b);
  // Counts past the buffer's end too: of 300 bytes the first 256 are kept, and the length still
  // says 300.
  ++stringLength_;
}

Sequence EscScanner::sequence() const {
  Sequence s;
  // The views point into the scanner's own buffers, so they must be used before it takes more
  // bytes or goes away.
  s.params = std::string_view(params_, paramLength_);
  s.intermediates = std::string_view(intermediates_, intermediateLength_);
  s.final = final_;
  s.tooLong = tooLong_;
  return s;
}

String EscScanner::string() const {
  String s{stringKind_, std::string_view(string_, stringLength_ < MaxStringBytes ? stringLength_ : MaxStringBytes),
           stringLength_};
  return s;
}

}  // namespace pc::ansi
