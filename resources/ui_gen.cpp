// Build-time generator of the frame's resource tables (menus, accelerators, cursors,
// icons, dialog templates) from resources/ui/*.ui.
//
//   krpls_ui_gen OUTPUT.cpp FILE.ui...
//
// The syntax is described at the top of resources/ui/frame.ui. A malformed line, a
// name given twice, a row of the wrong width or an unknown key stops the build with
// the file and line named.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Origin {
  std::string file;
  int line;
};

[[noreturn]] void Fail(const Origin& where, const std::string& why) {
  std::cerr << where.file << ":" << where.line << ": " << why << "\n";
  std::exit(1);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// A C++ string literal of text, with "\t" in the source read as a tab.
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == 't') {
      out += "\\t";
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

long Number(const std::string& field, const Origin& where, long low, long high) {
  char* end = nullptr;
  long value = std::strtol(field.c_str(), &end, 10);
  if (field.empty() || *end != '\0' || value < low || value > high)
    Fail(where, "bad number '" + field + "'");
  return value;
}

struct MenuItem {
  int depth;
  std::string flags;
  long id;
  std::string text;
};
struct Accel {
  std::string fVirt;
  std::string key;
  long cmd;
};
struct Picture {
  std::string name;
  long width, height, hotX, hotY;
  std::vector<std::string> rows;
};
struct Control {
  long id;
  std::string cls;
  std::string style;  // a C++ expression of the window layer's style constants
  long x, y, w, h;
  std::string text;
};
struct Dialog {
  std::string name;
  long x, y, w, h;
  std::string caption;
  std::vector<Control> controls;
};

std::map<std::string, std::vector<MenuItem>> menus;
std::map<std::string, std::vector<Accel>> accels;
std::vector<Picture> cursors, icons;
std::vector<Dialog> dialogs;

// "CLASS,STYLE,..." of a CONTROL line: the class and the style expression. Every control
// is visible unless HIDDEN; buttons, edits, lists, combo and scroll bars are tab stops
// unless NOTAB; list boxes notify. Style names are the window layer's constants, so a
// misspelt one stops the build where the table is compiled.
std::string ControlStyle(std::string* cls, const Origin& where) {
  std::vector<std::string> words;
  std::istringstream parts(*cls);
  for (std::string word; std::getline(parts, word, ',');) words.push_back(word);
  if (words.empty() || words[0].empty()) Fail(where, "control without class");
  *cls = words[0];
  bool visible = true, tabStop = *cls != "STATIC";
  std::string style = "WS_CHILD";
  if (*cls == "LISTBOX") style += " | LBS_NOTIFY";
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.empty() || w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
      Fail(where, "bad style '" + w + "'");
    if (w == "HIDDEN") {
      visible = false;
    } else if (w == "NOTAB") {
      tabStop = false;
    } else {
      if (w == "BS_GROUPBOX") tabStop = false;
      style += " | " + w;
    }
  }
  if (visible) style += " | WS_VISIBLE";
  if (tabStop) style += " | WS_TABSTOP";
  return style;
}

std::string KeyCode(const std::string& key, const Origin& where, bool* virtualKey) {
  static const std::map<std::string, std::string> names = {
      {"Esc", "0x1B"},   {"Insert", "0x2D"}, {"Delete", "0x2E"}, {"Return", "0x0D"},
      {"Space", "0x20"}, {"Tab", "0x09"},    {"Home", "0x24"},   {"End", "0x23"}};
  *virtualKey = true;
  if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9')))
    return "'" + key + "'";
  if (auto it = names.find(key); it != names.end()) return it->second;
  if (key.size() >= 2 && key[0] == 'F') {
    long n = Number(key.substr(1), where, 1, 12);
    return std::to_string(0x70 + n - 1);
  }
  Fail(where, "unknown key '" + key + "'");
}

void ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail(Origin{path, 0}, "cannot read");
  std::string raw;
  Origin where{path, 0};
  enum class Block { kNone, kMenu, kAccel, kPicture, kDialog } block = Block::kNone;
  std::string name;
  int depth = 0;
  Picture* picture = nullptr;
  while (std::getline(in, raw)) {
    ++where.line;
    std::string line = Trim(raw);
    if (line.empty() || (line[0] == '#' && block != Block::kPicture)) continue;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (block == Block::kNone) {
      std::string rest;
      if (word == "MENU") {
        words >> name;
        if (menus.count(name)) Fail(where, "menu given twice");
        menus[name];
        block = Block::kMenu;
        depth = 0;
      } else if (word == "ACCELERATORS") {
        words >> name;
        if (accels.count(name)) Fail(where, "accelerators given twice");
        accels[name];
        block = Block::kAccel;
      } else if (word == "CURSOR" || word == "ICON") {
        Picture p;
        std::string w, h, hx = "0", hy = "0";
        words >> p.name >> w >> h;
        if (word == "CURSOR") words >> hx >> hy;
        p.width = Number(w, where, 1, 64);
        p.height = Number(h, where, 1, 64);
        p.hotX = Number(hx, where, 0, p.width - 1);
        p.hotY = Number(hy, where, 0, p.height - 1);
        auto& list = word == "CURSOR" ? cursors : icons;
        for (const Picture& other : list)
          if (other.name == p.name) Fail(where, "picture given twice");
        list.push_back(p);
        picture = &list.back();
        block = Block::kPicture;
      } else if (word == "DIALOG") {
        Dialog d;
        std::string x, y, w, h;
        words >> d.name >> x >> y >> w >> h;
        std::getline(words, d.caption);
        d.x = Number(x, where, 0, 32767);
        d.y = Number(y, where, 0, 32767);
        d.w = Number(w, where, 0, 32767);
        d.h = Number(h, where, 0, 32767);
        d.caption = Trim(d.caption);
        dialogs.push_back(d);
        block = Block::kDialog;
      } else {
        Fail(where, "unknown block '" + word + "'");
      }
      continue;
    }
    if (word == "END") {
      if (block == Block::kMenu && depth > 0) {
        --depth;
        continue;
      }
      if (block == Block::kPicture && long(picture->rows.size()) != picture->height)
        Fail(where, "picture has " + std::to_string(picture->rows.size()) + " rows");
      block = Block::kNone;
      continue;
    }
    std::string rest;
    std::getline(words, rest);
    rest = Trim(rest);
    switch (block) {
      case Block::kMenu:
        if (word == "POPUP") {
          menus[name].push_back(MenuItem{depth, "MF_POPUP", 0, rest});
          ++depth;
        } else if (word == "ITEM") {
          std::istringstream r(rest);
          std::string id;
          r >> id;
          std::string text;
          std::getline(r, text);
          menus[name].push_back(
              MenuItem{depth, "MF_STRING", Number(id, where, 1, 65535), Trim(text)});
        } else if (word == "SEPARATOR") {
          menus[name].push_back(MenuItem{depth, "MF_SEPARATOR", 0, ""});
        } else {
          Fail(where, "unknown menu line");
        }
        if (depth == 0 && word != "POPUP") Fail(where, "menu item outside a popup");
        break;
      case Block::kAccel: {
        std::string fVirt = "FVIRTKEY";
        std::string key = word;
        for (const char* mod : {"Ctrl+", "Shift+", "Alt+"}) {
          std::string m = mod;
          if (key.rfind(m, 0) == 0) {
            fVirt += m == "Ctrl+" ? " | FCONTROL" : m == "Shift+" ? " | FSHIFT" : " | FALT";
            key = key.substr(m.size());
          }
        }
        bool virtualKey = false;
        std::string code = KeyCode(key, where, &virtualKey);
        accels[name].push_back(Accel{fVirt, code, Number(rest, where, 1, 65535)});
        break;
      }
      case Block::kPicture:
        if (long(line.size()) != picture->width) Fail(where, "row of the wrong width");
        if (line.find_first_not_of(".#orygw") != std::string::npos) Fail(where, "unknown pixel");
        picture->rows.push_back(line);
        break;
      case Block::kDialog: {
        if (word != "CONTROL") Fail(where, "unknown dialog line");
        std::istringstream r(rest);
        Control c;
        std::string id, x, y, w, h;
        r >> id >> c.cls >> x >> y >> w >> h;
        std::getline(r, c.text);
        c.style = ControlStyle(&c.cls, where);
        c.id = Number(id, where, -1, 65535);
        c.x = Number(x, where, 0, 32767);
        c.y = Number(y, where, 0, 32767);
        c.w = Number(w, where, 0, 32767);
        c.h = Number(h, where, 0, 32767);
        c.text = Trim(c.text);
        dialogs.back().controls.push_back(c);
        break;
      }
      case Block::kNone:
        break;
    }
  }
  if (block != Block::kNone) Fail(where, "missing END");
}

void WritePictures(std::ostream& out, const std::vector<Picture>& list, const char* table) {
  for (size_t i = 0; i < list.size(); ++i) {
    out << "const char* const k" << table << "Rows" << i << "[] = {\n";
    for (const std::string& row : list[i].rows) out << "    " << Literal(row) << ",\n";
    out << "};\n";
  }
  out << "const ImageResource k" << table << "[] = {\n";
  for (size_t i = 0; i < list.size(); ++i) {
    const Picture& p = list[i];
    out << "    {" << Literal(p.name) << ", " << p.width << ", " << p.height << ", " << p.hotX
        << ", " << p.hotY << ", k" << table << "Rows" << i << "},\n";
  }
  if (list.empty()) out << "    {\"\", 0, 0, 0, 0, nullptr},\n";
  out << "};\n\n";
}

void Write(const std::string& path) {
  std::ostringstream out;
  out << "// Generated by krpls_ui_gen from resources/ui/*.ui. Do not edit.\n"
      << "#include \"resources/ui_tables.h\"\n\n"
      << "namespace krpls::resources {\n\nnamespace {\n\n"
      << "using namespace krpls::platform;\n\n";
  for (const auto& [name, items] : menus) {
    out << "const MenuResourceItem kMenu_" << name << "[] = {\n";
    for (const MenuItem& m : items)
      out << "    {" << m.depth << ", " << m.flags << ", " << m.id << ", " << Literal(m.text)
          << "},\n";
    out << "};\n";
  }
  out << "const MenuResource kMenus[] = {\n";
  for (const auto& [name, items] : menus)
    out << "    {" << Literal(name) << ", kMenu_" << name << ", " << items.size() << "},\n";
  out << "};\n\n";
  for (const auto& [name, list] : accels) {
    out << "const ACCEL kAccel_" << name << "[] = {\n";
    for (const Accel& a : list)
      out << "    {" << a.fVirt << ", " << a.key << ", " << a.cmd << "},\n";
    out << "};\n";
  }
  out << "const AcceleratorResource kAccelerators[] = {\n";
  for (const auto& [name, list] : accels)
    out << "    {" << Literal(name) << ", kAccel_" << name << ", " << list.size() << "},\n";
  out << "};\n\n";
  WritePictures(out, cursors, "Cursors");
  WritePictures(out, icons, "Icons");
  for (size_t i = 0; i < dialogs.size(); ++i) {
    out << "const DialogControl kDialogControls" << i << "[] = {\n";
    for (const Control& c : dialogs[i].controls)
      out << "    {" << c.id << ", " << Literal(c.cls) << ", " << c.style << ", " << c.x << ", "
          << c.y << ", " << c.w << ", " << c.h << ", " << Literal(c.text) << "},\n";
    if (dialogs[i].controls.empty()) out << "    {0, \"\", 0, 0, 0, 0, 0, \"\"},\n";
    out << "};\n";
  }
  out << "const DialogTemplate kDialogs[] = {\n";
  for (size_t i = 0; i < dialogs.size(); ++i) {
    const Dialog& d = dialogs[i];
    out << "    {" << Literal(d.name) << ", " << d.x << ", " << d.y << ", " << d.w << ", " << d.h
        << ", " << Literal(d.caption) << ", kDialogControls" << i << ", " << d.controls.size()
        << "},\n";
  }
  if (dialogs.empty()) out << "    {\"\", 0, 0, 0, 0, \"\", nullptr, 0},\n";
  out << "};\n\n}  // namespace\n\n"
      << "ResourceTables FrameResourceTables() {\n"
      << "  return ResourceTables{kMenus, " << menus.size() << ", kAccelerators, " << accels.size()
      << ", kCursors, " << cursors.size() << ", kIcons, " << icons.size() << "};\n}\n\n"
      << "std::span<const DialogTemplate> DialogTemplates() {\n"
      << "  return std::span<const DialogTemplate>(kDialogs, " << dialogs.size() << ");\n}\n\n"
      << "}  // namespace krpls::resources\n";
  // Written through a temporary name so an interrupted build leaves no half table behind.
  const std::string temp = path + ".tmp";
  {
    std::ofstream file(temp, std::ios::trunc);
    file << out.str();
    if (!file) Fail(Origin{temp, 0}, "cannot write");
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) Fail(Origin{path, 0}, "cannot replace");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: krpls_ui_gen OUTPUT.cpp FILE.ui...\n";
    return 64;
  }
  for (int i = 2; i < argc; ++i) ReadFile(argv[i]);
  Write(argv[1]);
  return 0;
}
