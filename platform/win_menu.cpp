// Menus and accelerator tables: their handles and items, a window's menu bar and
// system menu, and the menus and tables of the program's resource tables.
#include "platform/win.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win_internal.h"
#include "platform/win_user_internal.h"

namespace krpls::platform {

namespace {

using detail::AccelRecord;
using detail::DestroyMenuTree;
using detail::FindSlot;
using detail::L;
using detail::MakeHandle;
using detail::MenuItem;
using detail::MenuRecord;
using detail::SameText;
using detail::TakeSlot;
using detail::WindowRecord;

// Resolves menu and accelerator handles to slots in the shared Layer on each call, so a handle
// that no longer matches gives a failure value instead of a record. Items hold a command id or the
// handle of a popup, which makes a menu a tree linked by handles. The calls that read or change an
// item find it through FindMenuItem, by position in one menu or by id through its popups, and the
// pointer it returns holds only until that menu's items change. LoadMenu and LoadAccelerators
// build ordinary menus and tables from the resource tables set beforehand.
MenuItem* FindMenuItem(HMENU menu, unsigned item, uint32_t flags) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec) return nullptr;
  if (flags & MF_BYPOSITION) return item < rec->items.size() ? &rec->items[item] : nullptr;
  // This menu's own commands come before those in popups, so a duplicate id resolves to the
  // shallower item here. Popups and separators are not matched by id.
  for (MenuItem& entry : rec->items) {
    if (!(entry.flags & MF_POPUP) && !(entry.flags & MF_SEPARATOR) && entry.id == item)
      return &entry;
  }
  for (MenuItem& entry : rec->items) {
    if (entry.flags & MF_POPUP) {
      if (MenuItem* found = FindMenuItem(entry.popup, item, flags)) return found;
    }
  }
  return nullptr;
}

}  // namespace

namespace detail {

void DestroyMenuTree(HMENU menu) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec) return;
  // The items are moved out and the slot given up before the popups are followed, so the recursion
  // no longer depends on this record.
  std::vector<MenuItem> items = std::move(rec->items);
  rec->alive = false;
  for (const MenuItem& item : items) {
    if (item.flags & MF_POPUP) DestroyMenuTree(item.popup);
  }
}

}  // namespace detail

// --- Accelerators ---

HACCEL CreateAcceleratorTable(const ACCEL* entries, size_t count) {
  uint32_t index = TakeSlot(L().accels);
  // Index 0 means that no slot was to be had, and the zero handle reports the failure.
  if (index == 0) return HACCEL{};
  AccelRecord& rec = L().accels[index];
  rec.entries.assign(entries, entries + count);
  return MakeHandle<HACCEL>(index, rec.generation);
}

bool DestroyAcceleratorTable(HACCEL table) {
  AccelRecord* rec = FindSlot(L().accels, table);
  if (!rec) return false;
  rec->alive = false;
  rec->entries.clear();
  return true;
}

int TranslateAccelerator(HWND hwnd, HACCEL table, const MSG* msg) {
  AccelRecord* rec = FindSlot(L().accels, table);
  if (!rec || !msg || !IsWindow(hwnd)) return 0;
  bool keyMessage = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  bool shift = GetKeyState(VK_SHIFT) < 0;
  bool ctrl = GetKeyState(VK_CONTROL) < 0;
  // Bit 29 of a key message's lParam is set while Alt is down, so either source counts.
  bool alt = GetKeyState(VK_MENU) < 0 || (msg->lParam & (LPARAM{1} << 29)) != 0;
  for (const ACCEL& a : rec->entries) {
    if (a.fVirt & FVIRTKEY) {
      if (!keyMessage || a.key != (msg->wParam & 0xFFFF)) continue;
      // The modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
      if (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != ctrl ||
          ((a.fVirt & FALT) != 0) != alt)
        continue;
    } else {
      // A character entry ignores the modifier flags and compares the low byte of WM_CHAR alone.
      if (msg->message != WM_CHAR || a.key != (msg->wParam & 0xFF)) continue;
    }
    // The 1 in the high word marks the command as coming from an accelerator: command 0x65 arrives
    // as 0x10065. The first matching entry wins.
    SendMessage(hwnd, WM_COMMAND, a.cmd | (WPARAM{1} << 16), 0);
    return 1;
  }
  return 0;
}

// --- Menus ---

HMENU CreateMenu() {
  uint32_t index = TakeSlot(L().menus);
  if (index == 0) return HMENU{};
  return MakeHandle<HMENU>(index, L().menus[index].generation);
}

bool DestroyMenu(HMENU menu) {
  // Tested here because DestroyMenuTree passes over a bad handle without a report.
  if (!FindSlot(L().menus, menu)) return false;
  DestroyMenuTree(menu);
  return true;
}

bool AppendMenu(HMENU menu, uint32_t flags, uintptr_t idOrPopup, const char* text) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec) return false;
  MenuItem item;
  item.flags = flags;
  if (flags & MF_POPUP) {
    // From here on the popup belongs to the tree: destroying this menu destroys it too.
    item.popup = static_cast<HMENU>(static_cast<uint32_t>(idOrPopup));
  } else {
    item.id = idOrPopup;
  }
  item.text = text ? text : "";
  rec->items.push_back(std::move(item));
  return true;
}

bool RemoveMenu(HMENU menu, unsigned item, uint32_t flags) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec) return false;
  if (flags & MF_BYPOSITION) {
    if (item >= rec->items.size()) return false;
    // A popup removed this way is unlinked but not destroyed, so its handle stays usable and is
    // the caller's to destroy.
    rec->items.erase(rec->items.begin() + item);
    return true;
  }
  for (auto it = rec->items.begin(); it != rec->items.end(); ++it) {
    // Searches this menu alone and does not go down into popups, unlike FindMenuItem.
    if (!(it->flags & (MF_POPUP | MF_SEPARATOR)) && it->id == item) {
      rec->items.erase(it);
      return true;
    }
  }
  return false;
}

HMENU GetSubMenu(HMENU menu, int position) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec || position < 0 || size_t(position) >= rec->items.size()) return HMENU{};
  const MenuItem& item = rec->items[size_t(position)];
  return (item.flags & MF_POPUP) ? item.popup : HMENU{};
}

int GetMenuItemCount(HMENU menu) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  // The -1 tells a bad handle from an empty menu; RefreshWindowMenu relies on it.
  return rec ? static_cast<int>(rec->items.size()) : -1;
}

int EnableMenuItem(HMENU menu, unsigned item, uint32_t flags) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  if (!entry) return -1;
  int old = static_cast<int>(entry->flags & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced, so flags with neither of them enable the item. The old bits are
  // returned, 0 for an enabled item, which leaves -1 to mean not found.
  entry->flags = (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

int CheckMenuItem(HMENU menu, unsigned item, uint32_t flags) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  if (!entry) return -1;
  int old = static_cast<int>(entry->flags & MF_CHECKED);
  entry->flags = (entry->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

bool ModifyMenu(HMENU menu, unsigned item, uint32_t flags, uintptr_t newId, const char* text) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  if (!entry) return false;
  // The flags are replaced as a whole, so a check or grey mark not passed again is lost.
  // MF_BYPOSITION tells how to find the item and is not part of its state.
  entry->flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP) {
    entry->popup = static_cast<HMENU>(static_cast<uint32_t>(newId));
  } else {
    entry->id = newId;
  }
  entry->text = text ? text : "";
  return true;
}

int GetMenuState(HMENU menu, unsigned item, uint32_t flags) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  return entry ? static_cast<int>(entry->flags & ~MF_BYPOSITION) : -1;
}

unsigned GetMenuItemID(HMENU menu, int position) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  // A popup has no command id, so it gives the same value as a position out of range.
  if (!rec || position < 0 || size_t(position) >= rec->items.size()) return 0xFFFFFFFFu;
  const MenuItem& item = rec->items[size_t(position)];
  return (item.flags & MF_POPUP) ? 0xFFFFFFFFu : static_cast<unsigned>(item.id);
}

std::string GetMenuString(HMENU menu, unsigned item, uint32_t flags) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  return entry ? entry->text : std::string();
}

bool SetMenu(HWND hwnd, HMENU menu) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  // Only a window without a parent can hold a menu. The former menu is not destroyed and the bar
  // is not redrawn; both are left to the caller.
  if (!w || w->parent != kNoWindow) return false;
  w->menu = menu;
  return true;
}

HMENU GetMenu(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  return (w && w->parent == kNoWindow) ? w->menu : HMENU{};
}

HMENU GetSystemMenu(HWND hwnd, bool revert) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return HMENU{};
  // Reverting discards the menu and returns none; the next call without revert builds the default
  // one again.
  if (revert) {
    if (w->systemMenu != HMENU{}) DestroyMenuTree(w->systemMenu);
    w->systemMenu = HMENU{};
    return HMENU{};
  }
  if (w->systemMenu == HMENU{}) {
    HMENU menu = CreateMenu();
    w = detail::FindWindowRecord(hwnd);
    w->systemMenu = menu;
    // The ids are the system commands that DefMDIChildProc and the default procedure act on. A tab
    // in the text parts the label from the shortcut shown.
    AppendMenu(menu, MF_STRING, SC_RESTORE, "&Restore");
    AppendMenu(menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenu(menu, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
  }
  return w->systemMenu;
}

// --- Resources ---

void SetResourceTables(const ResourceTables& tables) {
  L().resources = tables;
}

HMENU LoadMenu(HINSTANCE, const char* name) {
  const ResourceTables& r = L().resources;
  for (size_t i = 0; i < r.menuCount; ++i) {
    const MenuResource& res = r.menus[i];
    if (!name || !SameText(res.name, name)) continue;
    HMENU root = CreateMenu();
    // The entry at depth d is the menu that takes items of depth d. After a popup "File" at depth
    // 0 the stack is {root, File}, so "Open" at depth 1 goes into File; "Help" at depth 0 then
    // cuts the stack back to {root}.
    std::vector<HMENU> stack{root};
    for (size_t k = 0; k < res.count; ++k) {
      const MenuResourceItem& item = res.items[k];
      size_t depth = static_cast<size_t>(std::max(0, item.depth));
      // An item deeper than the popups now open has no menu to go into and is left out.
      if (depth >= stack.size()) continue;
      stack.resize(depth + 1);
      if (item.flags & MF_POPUP) {
        HMENU popup = CreateMenu();
        // The popup is linked while still empty. The item holds its handle, so what is added to it
        // later shows up in the tree.
        AppendMenu(stack.back(), item.flags, static_cast<uint32_t>(popup), item.text);
        stack.push_back(popup);
      } else {
        AppendMenu(stack.back(), item.flags, item.id, item.text);
      }
    }
    // Each call builds a new tree, which the caller owns.
    return root;
  }
  return HMENU{};
}

HACCEL LoadAccelerators(HINSTANCE, const char* name) {
  const ResourceTables& r = L().resources;
  for (size_t i = 0; i < r.acceleratorCount; ++i) {
    // The first table of that name is copied into a new accelerator table on each call; no match
    // gives the zero handle.
    if (name && SameText(r.accelerators[i].name, name))
      return CreateAcceleratorTable(r.accelerators[i].entries, r.accelerators[i].count);
  }
  return HACCEL{};
}

}  // namespace krpls::platform
