/*
 * Turns plug-in parameters into an XML document and back, and moves such text to and from disk.
 * Write emits identity elements and then one Param per parameter; Read checks them in the same
 * order and hands each matching value to a callback, so the caller decides how it is stored.
 * Numbers pass through FormatValue and ParseValue, which keeps the text the same under any process
 * locale. ReadFile and WriteFileAtomically handle plain bytes and know nothing of XML.
 */
#include "framework/PresetXml.h"

#include "framework/IPlugBase.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

namespace preset_xml {

std::string FormatValue(double v) {
  // The longest finite double has 309 digits before the point; with sign, point and six decimals
  // that is 317 characters, so the buffer suffices.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000000");
}

double ParseValue(const char* text) {
  // Created once on first use and kept for the life of the process. If creation fails, every call
  // returns 0.0.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!text || !c)
    return 0.0;
  char* end = nullptr;
  const double v = strtod_l(text, &end, c);
  // end equal to text means no number was found. Trailing characters are ignored: "0.5abc" gives
  // 0.5.
  if (end == text || std::isnan(v))
    return 0.0;
  return v;
}

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

XMLElement* AddTextElement(XMLDocument& doc, XMLElement* parent, const char* name,
                           const char* text) {
  XMLElement* e = doc.NewElement(name);
  e->SetText(text ? text : "");
  parent->InsertEndChild(e);
  return e;
}

bool TextEquals(const XMLElement* e, const char* expected) {
  // GetText is null for an element without text, which counts as no match, just like a missing
  // element.
  const char* text = e ? e->GetText() : nullptr;
  return text && std::strcmp(text, expected ? expected : "") == 0;
}

} // namespace

std::string Write(const IPlugBase& plug, const Identity& id, const char* presetName,
                  bool onlyPresetParams, const char* data) {
  XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\""));
  XMLElement* root = doc.NewElement("PresetXMLTree");
  root->SetAttribute("version", "1");
  doc.InsertEndChild(root);
  AddTextElement(doc, root, "PluginVendor", id.vendor);
  AddTextElement(doc, root, "PluginName", id.name);
  AddTextElement(doc, root, "PluginVersion", id.version);
  // Null leaves the element out, while an empty string still writes it; Read accepts documents
  // without it.
  if (data)
    AddTextElement(doc, root, "Data", data);

  XMLElement* preset = doc.NewElement("Preset");
  // Read inspects only the first attribute of Preset, so the name must stay ahead of any attribute
  // added here.
  preset->SetAttribute("name", presetName ? presetName : "");
  root->InsertEndChild(preset);
  XMLElement* parameter = doc.NewElement("Parameter");
  preset->InsertEndChild(parameter);
  for (int i = 0; i < plug.ParamCount(); ++i) {
    const IParam* p = plug.Param(i);
    if (onlyPresetParams && !p->mIsPresetParam)
      continue;
    XMLElement* e = doc.NewElement("Param");
    e->SetAttribute("name", p->mName);
    // Values are rounded to six decimals: 0.1234567 is stored as 0.123457 and reads back as that.
    e->SetAttribute("val", FormatValue(p->mValue).c_str());
    parameter->InsertEndChild(e);
  }

  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // CStrSize counts the terminating NUL, which must not become part of the string.
  return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

bool Parses(const char* text, size_t len) {
  XMLDocument doc;
  return doc.Parse(text, len) == tinyxml2::XML_SUCCESS;
}

bool Read(const IPlugBase& plug, const Identity& id, const char* text, size_t len,
          bool onlyPresetParams, WDL_String* presetNameOut, WDL_String* dataOut,
          const std::function<void(int, double)>& apply) {
  XMLDocument doc;
  if (doc.Parse(text, len) != tinyxml2::XML_SUCCESS)
    return false;

  const XMLElement* root = doc.FirstChildElement("PresetXMLTree");
  if (!root)
    return false;
  if (!TextEquals(root->FirstChildElement("PluginVendor"), id.vendor))
    return false;
  if (!TextEquals(root->FirstChildElement("PluginName"), id.name))
    return false;
  if (!root->FirstChildElement("PluginVersion"))
    return false; // its text is not compared: other versions load
  // The outputs are filled as soon as their element is reached, so a later failed rule can return
  // false with them already changed. Absent or empty Data leaves dataOut untouched.
  if (dataOut) {
    const XMLElement* data = root->FirstChildElement("Data");
    if (data && data->GetText())
      dataOut->Set(data->GetText());
  }

  const XMLElement* preset = root->FirstChildElement("Preset");
  if (!preset)
    return false;
  const tinyxml2::XMLAttribute* nameAttr = preset->FirstAttribute();
  if (!nameAttr || std::strcmp(nameAttr->Name(), "name") != 0)
    return false;
  if (presetNameOut)
    presetNameOut->Set(nameAttr->Value());

  const XMLElement* parameter = preset->FirstChildElement("Parameter");
  // The first child must be an element: an empty Parameter, or one that begins with text or a
  // comment, fails the document.
  if (!parameter || !parameter->FirstChild() || !parameter->FirstChild()->ToElement())
    return false;

  for (const XMLElement* e = parameter->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (std::strcmp(e->Name(), "Param") != 0)
      return false; // earlier values stay applied
    const char* name = e->Attribute("name");
    if (!name || !name[0])
      continue;
    // A missing val attribute arrives as null and is applied as 0.0.
    const double v = ParseValue(e->Attribute("val"));
    // The first parameter with this name settles the search, even when it is filtered out as a
    // non-member. Unknown names are ignored, and when a name repeats in the document the last
    // value applied wins.
    for (int i = 0; i < plug.ParamCount(); ++i) {
      const IParam* p = plug.Param(i);
      if (std::strcmp(p->mName, name) != 0)
        continue;
      if (!onlyPresetParams || p->mIsPresetParam)
        apply(i, v);
      break;
    }
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& out) {
  // Non-blocking open: a FIFO at the path must not hang the editor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  // The check uses the open descriptor, so it describes the very file that is read even if the
  // path changes meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes;
  if (ok) {
    out.clear();
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0)
        break;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > static_cast<size_t>(kMaxFileBytes)) {
        ok = false; // grew while we read it
        break;
      }
    }
  }
  ::close(fd);
  // A NUL byte means a binary file; the XML reader would stop there and see a prefix.
  return ok && out.find('\0') == std::string::npos;
}

namespace {

// Keeps the trailing slash so a file name can be appended directly: "a/b.tps" gives "a/", and
// "b.tps" gives "", the current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The file a save to `path` replaces: the end of its chain of symbolic links ("" for a
// loop), so a linked preset is updated and the link kept.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    char link[4096];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    // readlink fails both for an ordinary file and for a missing one, so either ends the chain and
    // a new file keeps its given path.
    if (n < 0)
      return path;
    const std::string next(link, static_cast<size_t>(n));
    if (next[0] == '/') {
      path = next;
    } else {
      // A relative link counts from the folder holding the link: "/p/a.tps" pointing to
      // "../q/b.tps" becomes "/p/../q/b.tps".
      std::string joined = FolderOf(path);
      joined += next;
      path = std::move(joined);
    }
  }
  return "";
}

} // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  const std::string target = FollowLinks(path);
  if (target.empty())
    return false;
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  // Only a regular file is replaced, and only one its owner left writable (root may write
  // anything, but a file without any write permission was protected on purpose).
  if (exists &&
      (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
    return false;

  // A short temporary name: any file name that fits the folder fits with it.
  std::string tmp = FolderOf(target) + ".vmXXXXXX";
  // mkostemp writes the generated name into tmp, which rename and unlink use later. The file sits
  // in the target's folder because rename cannot cross file systems.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  if (exists) {
    // Ownership is set before the mode because changing it can clear the set-id bits. If the full
    // change is refused, the group alone is tried, and failure there does not stop the save.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
      (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    // umask can only be read by setting it, so it is put back at once. A mask of 022 gives a new
    // file mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }

  bool ok = true;
  size_t done = 0;
  while (ok && done < content.size()) {
    // write may accept only part of the data, so done advances by what was taken.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the preset's name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // close comes first in the expression so the descriptor is released even after an earlier
  // failure.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok)
    ::unlink(tmp.c_str());
  return ok;
}

} // namespace preset_xml
