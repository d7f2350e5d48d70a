#include "runtime/dospath.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool sameIgnoringCase(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Joins dir and component, using a directory entry whose name differs from
// the component only in case when the exact name is absent.
std::string joinComponent(const std::string& dir, std::string_view comp) {
  std::string exact = dir;
  if (!exact.empty() && exact.back() != '/') exact += '/';
  exact.append(comp);
  if (comp == "." || comp == ".." || exists(exact)) return exact;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return exact;
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (sameIgnoringCase(comp, e->d_name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  if (found.empty()) return exact;
  std::string p = dir;
  if (!p.empty() && p.back() != '/') p += '/';
  return p + found;
}

}  // namespace

std::string hostPath(std::string_view dos) {
  std::string base;  // host directory the path starts from; empty = current
  if (dos.size() >= 2 && dos[1] == ':' && std::isalpha(static_cast<unsigned char>(dos[0]))) {
    char var[] = "QUELMAR_DRIVE_X";
    var[sizeof var - 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(dos[0])));
    const char* root = std::getenv(var);
    base = (root && *root) ? root : "/";
    dos.remove_prefix(2);
  } else if (!dos.empty() && (dos[0] == '\\' || dos[0] == '/')) {
    base = "/";
  }
  bool trailing = !dos.empty() && (dos.back() == '\\' || dos.back() == '/');
  // A path from a drive's root keeps below it: on DOS ".." at the root is
  // the root. A relative path is the host's, from the current directory.
  bool rooted = !base.empty();
  std::string out = base;
  std::vector<size_t> parents;  // out's length before each component
  size_t i = 0;
  while (i < dos.size()) {
    size_t j = i;
    while (j < dos.size() && dos[j] != '\\' && dos[j] != '/') ++j;
    std::string_view comp = dos.substr(i, j - i);
    if (rooted && comp == "..") {
      if (!parents.empty()) {
        out.resize(parents.back());
        parents.pop_back();
      }
    } else if (j > i && !(rooted && comp == ".")) {
      parents.push_back(out.size());
      out = joinComponent(out, comp);
    }
    i = j + 1;
  }
  if (out.empty()) out = ".";
  if (trailing && out.back() != '/') out += '/';
  return out;
}

bool unixTextMode() {
  const char* v = std::getenv("QUELMAR_TEXT");
  return v && ::strcasecmp(v, "unix") == 0;
}
