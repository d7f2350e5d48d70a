#include "pc/console/screenmodel.h"

#include <vterm.h>

#include <cstring>

#include "pc/console/console_cp437.h"

namespace pc {
namespace {

using ansi::Esc;

// Lines that bring the cursor to the bottom row from any row (with the
// margins as reset, a line feed on the bottom row scrolls).
constexpr size_t LinesToBottom = ScreenRows;

// Control sequences that leave the modes, margins and the saved cursor
// alone, so that what follows them does not depend on them once the cursor
// is known: the pen, cursor moves, erases, and the cursor restore.
bool keepsModes(unsigned char final) { return final != 0 && std::strchr("mHfABCDJKu", final) != nullptr; }
// Of those, the ones that leave the cursor where it was.
bool keepsCursor(unsigned char final) { return final == 'm' || final == 'K'; }

// Reads the sequence that begins with the ESC at `at` with a fresh scanner:
// the byte past its final, or nullptr when the bytes up to stop hold no
// whole escape or control sequence of parameters and intermediates alone
// (a string, a control inside, one broken off).
const unsigned char* readSequence(ansi::EscScanner& scanner, const unsigned char* at, const unsigned char* stop,
                                  ansi::Action& dispatch) {
  using ansi::Action;
  scanner.reset();
  for (const unsigned char* q = at; q < stop; ++q) {
    Action a = scanner.step(*q);
    if (a == Action::CsiDispatch || a == Action::EscDispatch) {
      dispatch = a;
      return q + 1;
    }
    bool opening = a == Action::Begin && (q == at || (q == at + 1 && *q == '['));
    if (!opening && (q == at || a != Action::Param) && a != Action::Collect) return nullptr;
  }
  return nullptr;
}

}  // namespace

size_t screenModelCut(const std::string& bytes, std::string& restart) {
  restart.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Up to limit, every sequence is whole and keeps the modes: the first one
  // that does not (or one broken off at the end) ends the bytes that may be
  // skipped. The last sequence before it that sets the cursor outright (a
  // position, or "ESC[2J", which homes it) is a cut: the emulator needs only
  // that sequence of what came before.
  size_t limit = bytes.size();
  size_t lastMove = 0;  // just past the last sequence that moves the cursor
  size_t cut = 0;
  const unsigned char* stop = p + limit;
  ansi::EscScanner scanner;
  for (const unsigned char* at = p;;) {
    at = static_cast<const unsigned char*>(std::memchr(at, Esc, static_cast<size_t>(stop - at)));
    if (!at) break;
    ansi::Action dispatch = ansi::Action::Ignore;
    const unsigned char* end = readSequence(scanner, at, stop, dispatch);
    ansi::Sequence seq = scanner.sequence();
    // Only the bare "u" is the cursor restore.
    if (!end || dispatch != ansi::Action::CsiDispatch || !seq.plainNumbers() || !keepsModes(seq.final) ||
        (seq.final == 'u' && !seq.params.empty())) {
      limit = static_cast<size_t>(at - p);
      break;
    }
    const unsigned char* begin = at;
    at = end;
    if (keepsCursor(seq.final)) continue;
    lastMove = static_cast<size_t>(at - p);
    if (!seq.withinLimits()) continue;  // the filter drops it
    if (seq.final == 'H' || seq.final == 'f') {
      cut = lastMove;
      restart.assign(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
    } else if (seq.final == 'J' && seq.params == "2") {
      cut = lastMove;
      restart = "\x1b[H";
    }
  }
  // Or the last CR LF before limit, when enough line feeds after the last
  // move have brought the cursor to the bottom row, wherever it was.
  size_t end = limit;
  while (end >= 2 && !(p[end - 2] == '\r' && p[end - 1] == '\n')) --end;
  if (end >= 2 && end > cut) {
    size_t lines = 0;
    for (size_t i = end; i > lastMove && lines < LinesToBottom; --i)
      if (p[i - 1] == '\n') ++lines;
    if (lines >= LinesToBottom) {
      restart = "\x1b[25;1H";
      return end;
    }
  }
  if (cut == 0) restart.clear();
  return cut;
}

ScreenModel::~ScreenModel() {
  if (vt_) vterm_free(vt_);
}

void ScreenModel::create() {
  vt_ = vterm_new(ScreenRows, ScreenColumns);
  vterm_set_utf8(vt_, 1);
  // Answers to terminal queries have nowhere to go.
  vterm_output_set_callback(
      vt_, [](const char*, size_t, void*) {}, nullptr);
  if (cursorOnly_) {
    screen_ = nullptr;
    vterm_state_reset(vterm_obtain_state(vt_), 1);
  } else {
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  plainModes_ = true;
}

VTerm* ScreenModel::term() {
  if (!vt_) create();
  return vt_;
}

void ScreenModel::reset() {
  pending_.clear();
  filter_ = ScreenModelFilter();
  plainModes_ = true;
  if (!vt_) return;  // made fresh when first needed
  // A hard reset also homes the cursor.
  if (screen_) vterm_screen_reset(screen_, 1);
  else vterm_state_reset(vterm_obtain_state(vt_), 1);
}

// A cell buffer costs a move of the whole screen on every line that
// scrolls, and memory, for characters the built program never reads.
void ScreenModel::keepCursorOnly() {
  if (cursorOnly_) return;
  cursorOnly_ = true;
  pending_.clear();
  filter_ = ScreenModelFilter();
  if (vt_) {
    vterm_free(vt_);
    vt_ = nullptr;
    screen_ = nullptr;
  }
}

// Keeping the cursor only, the model holds the door's bytes and gives the
// emulator only what the cursor needs when it is asked for (or the store is
// full): text of whole lines that scrolled the cursor to the bottom row is
// skipped. Bytes that change modes or margins, or that follow such bytes,
// go to the emulator as they come.
void ScreenModel::feed(const unsigned char* data, size_t length) {
  if (!cursorOnly_ || !plainModes_ || (pending_.empty() && !filter_.ground())) {
    feedNow(data, length);
    return;
  }
  pending_.append(reinterpret_cast<const char*>(data), length);
  if (pending_.size() >= PendingLimit) settle();
}

void ScreenModel::feedRaw(const std::string& bytes) {
  settle();
  noteModes(bytes);
  if (!bytes.empty()) vterm_input_write(term(), bytes.data(), bytes.size());
}

void ScreenModel::settle() {
  if (pending_.empty()) return;
  std::string restart;
  size_t cut = screenModelCut(pending_, restart);
  if (cut > 0) {
    // What the skipped bytes leave: the cursor that restart sets.
    vterm_input_write(term(), restart.data(), restart.size());
    pending_.erase(0, cut);
  }
  feedNow(reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size());
  pending_.clear();
}

void ScreenModel::feedNow(const unsigned char* data, size_t length) {
  filtered_.clear();
  filter_.filter(data, length, filtered_);
  if (filtered_.empty()) return;
  if (plainModes_) noteModes(filtered_);
  vterm_input_write(term(), filtered_.data(), filtered_.size());
}

// Sequences the filter passes that keep the modes: those of keepsModes, and
// the DEC cursor save and restore.
void ScreenModel::noteModes(const std::string& filtered) {
  const auto* p = reinterpret_cast<const unsigned char*>(filtered.data());
  const unsigned char* stop = p + filtered.size();
  ansi::EscScanner scanner;
  for (const unsigned char* at = p;;) {
    at = static_cast<const unsigned char*>(std::memchr(at, Esc, static_cast<size_t>(stop - at)));
    if (!at) return;
    ansi::Action dispatch = ansi::Action::Ignore;
    const unsigned char* end = readSequence(scanner, at, stop, dispatch);
    if (!end) break;
    ansi::Sequence seq = scanner.sequence();
    bool decCursor = dispatch == ansi::Action::EscDispatch && seq.intermediates.empty() &&
                     (seq.final == '7' || seq.final == '8');
    bool kept = dispatch == ansi::Action::CsiDispatch && seq.plainNumbers() && keepsModes(seq.final);
    if (!decCursor && !kept) break;
    at = end;
  }
  plainModes_ = false;
}

std::string ScreenModel::row(int r) {
  std::string s(ScreenColumns, ' ');
  if (r < 0 || r >= ScreenRows || cursorOnly_) return s;
  term();
  for (int col = 0; col < ScreenColumns; ++col) {
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(screen_, VTermPos{r, col}, &cell)) continue;
    int b = unicodeToCp437(cell.chars[0]);
    s[col] = static_cast<char>(b < 0 ? '?' : b);
  }
  return s;
}

void ScreenModel::cursor(int& r, int& column) {
  settle();
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(term()), &pos);
  r = pos.row;
  column = pos.col;
}

}  // namespace pc
