// Modal dialogs: DialogBoxParamA builds a dialog and its controls from a template of the
// module's embedded resource script (the exported string winsimResourceScript), runs it on the
// calling thread until EndDialog, then destroys it; the dialog manager's default handling
// (the close box, the default button) and the dialog item calls. Dialog procedures run on the
// dialog's thread; window state is under windowLock().
#include "window_manager.h"

#include <winsim_dialog.h>

#include <stdio.h>
#include <strings.h>

namespace winsim {
namespace {

// Taken by the next dialog that any thread opens.
struct PendingDriver {
  // Null means that no driver is waiting, and the dialog then runs its ordinary modal loop.
  WinsimDialogDriver driver = nullptr;
  void* context = nullptr;
};
// There is one slot for the whole process, so a second registration made before a dialog opens
// replaces the first.
PendingDriver pendingDriver;  // under windowLock()

// Results of ended dialogs by handle, for winsimWaitDialogEnd; handles are never reused.
std::map<HWND, INT_PTR>& endedDialogs() {
  // The map is never destroyed, so a thread still running during process exit can go on using it.
  static auto* results = new std::map<HWND, INT_PTR>;
  return *results;
}

// A null instance stands for the main program's module. The exported symbol has to be the
// character array itself, because its address is taken as the start of the text.
const char* resourceScriptOf(HINSTANCE instance) {
  HMODULE module = instance ? instance : GetModuleHandleA(nullptr);
  FARPROC symbol = module ? GetProcAddress(module, "winsimResourceScript") : nullptr;
  return reinterpret_cast<const char*>(symbol);
}

// Parses the script anew on each call. A missing script, a script that does not parse and an
// unknown name all return null; the first two also explain themselves on stderr.
std::shared_ptr<const DialogTemplate> findTemplate(HINSTANCE instance, LPCSTR name) {
  const char* script = resourceScriptOf(instance);
  if (!script) {
    fprintf(stderr, "winsim: DialogBoxParamA: the module has no embedded resource script\n");
    return nullptr;
  }
  std::vector<DialogTemplate> dialogs;
  std::string error;
  if (!parseResourceScript(script, dialogs, error)) {
    fprintf(stderr, "winsim: DialogBoxParamA: resource script refused: %s\n", error.c_str());
    return nullptr;
  }
  // A resource name is either a pointer to a string or a number of up to 16 bits put in its place
  // (MAKEINTRESOURCE), so the value must be tested before it is read as a string.
  uintptr_t numeric = reinterpret_cast<uintptr_t>(name);
  for (const DialogTemplate& d : dialogs) {
    // The value 101 matches only a template with numericName 101. A string matches, ignoring case,
    // only templates whose numericName is negative, the mark of a textual name.
    bool match = numeric <= 0xFFFF ? d.numericName == static_cast<int>(numeric)
                                   : d.numericName < 0 && strcasecmp(d.name.c_str(), name) == 0;
    // Copies the template, since the parsed vector ends with this function. The first match wins.
    if (match) return std::make_shared<const DialogTemplate>(d);
  }
  return nullptr;
}

// Makes the dialog and its controls, hidden from tests until it runs its loop.
HWND createDialogLocked(std::shared_ptr<const DialogTemplate> t, HWND owner, DLGPROC proc) {
  auto dialog = std::make_unique<Window>();
  dialog->kind = WindowKind::dialog;
  dialog->className = "#32770";
  dialog->text = t->caption;
  dialog->style = t->style;
  dialog->exStyle = t->exStyle;
  dialog->owner = owner;
  // The dialog and its controls belong to the thread that opens the dialog.
  dialog->thread = std::this_thread::get_id();
  dialog->dialogProc = proc;
  // Shares ownership, so winsimDialogInfo() and winsimControlInfo() can read the template for as
  // long as the window exists.
  dialog->dialogTemplate = t;
  // The dialog goes in before its controls because they need its handle as their parent.
  HWND handle = insertWindowLocked(std::move(dialog));
  for (const ControlTemplate& c : t->controls) {
    auto control = std::make_unique<Window>();
    controlClass(c.className, control->kind, control->className);
    control->text = c.text;
    control->style = c.style;
    control->exStyle = c.exStyle;
    control->id = c.id;
    control->parent = handle;
    control->thread = std::this_thread::get_id();
    insertWindowLocked(std::move(control));
  }
  return handle;
}

// Finds the control offered for the initial focus: the first child that is a tab stop, visible and
// enabled. Without one, WM_INITDIALOG carries a null handle.
HWND firstTabStopLocked(const Window& dialog) {
  for (HWND child : dialog.children) {
    const Window* c = findWindowLocked(child);
    if ((c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED)) {
      return child;
    }
  }
  return nullptr;
}

// Searches direct children only. If several share an id, the first one in the child list is
// returned.
HWND dialogItemLocked(HWND dialog, int id) {
  Window* d = findWindowLocked(dialog);
  if (!d) return nullptr;
  for (HWND child : d->children) {
    if (findWindowLocked(child)->id == id) return child;
  }
  return nullptr;
}

// The id of the dialog's default push button, 0 if it has none.
int defaultButtonLocked(HWND dialog) {
  Window* d = findWindowLocked(dialog);
  if (!d) return 0;
  for (HWND child : d->children) {
    const Window* c = findWindowLocked(child);
    if (c->kind == WindowKind::button && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      return c->id;
    }
  }
  return 0;
}

}  // namespace

LRESULT defaultDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE: {
      // The dialog manager answers the close box with IDCANCEL, unless a disabled Cancel
      // button says that the dialog cannot be cancelled now.
      HWND cancel;
      {
        std::lock_guard<std::mutex> lock(windowLock());
        cancel = dialogItemLocked(dialog, IDCANCEL);
        Window* c = findWindowLocked(cancel);
        if (c && (c->style & WS_DISABLED)) return 0;
      }
      // Posted and not sent, so the procedure sees the command when the queue is next read, after
      // WM_CLOSE has returned. Without a Cancel button the command still goes out, with a null
      // control handle.
      PostMessageA(dialog, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID: {
      std::lock_guard<std::mutex> lock(windowLock());
      int id = defaultButtonLocked(dialog);
      // The id sits in the low word and DC_HASDEFID in the high word, which lets the caller tell
      // an answer from the plain 0 for no default button.
      return id ? MAKELONG(id, DC_HASDEFID) : 0;
    }
    default:
      return defaultWindowMessage(dialog, message, wParam, lParam);
  }
}

}  // namespace winsim

using namespace winsim;

// Returns only after the dialog has ended and been removed. An invalid owner gives 0 and a
// template that cannot be found gives -1; otherwise the value is the dialog's stored result.
WINSIM_API INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                          DLGPROC dialogProc, LPARAM initParam) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::shared_ptr<const DialogTemplate> t = findTemplate(instance, templateName);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  HWND dialog;
  HWND focus;
  PendingDriver driver;
  {
    // Creation and the taking of the driver share one lock, so two threads opening dialogs at once
    // cannot both get the same driver.
    std::lock_guard<std::mutex> lock(windowLock());
    dialog = createDialogLocked(t, owner, dialogProc);
    focus = firstTabStopLocked(*findWindowLocked(dialog));
    driver = pendingDriver;
    // Emptied before any dialog code runs, so a dialog opened from inside this one does not
    // inherit the driver.
    pendingDriver = PendingDriver();
  }
  // A modal dialog disables its owner for as long as it runs.
  BOOL ownerWasDisabled = owner ? EnableWindow(owner, FALSE) : TRUE;

  // Delivered without the lock, as the procedure calls window functions, and before running is
  // set, so winsimFindDialog() cannot hand out a dialog whose controls are still being filled.
  deliverMessage(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), initParam);
  {
    std::lock_guard<std::mutex> lock(windowLock());
    findWindowLocked(dialog)->running = true;
    // Wakes threads waiting in winsimFindDialog().
    windowChanged().notify_all();
  }
  if (driver.driver) {
    // Runs on the dialog's own thread in place of the modal loop.
    driver.driver(dialog, driver.context);
    // Handles what the driver left in the queue before the check below. The IDCANCEL command
    // posted for WM_CLOSE, for example, may be what ends the dialog.
    drainThreadQueue();
    std::lock_guard<std::mutex> lock(windowLock());
    Window* d = findWindowLocked(dialog);
    if (!d->ended) {
      fprintf(stderr, "winsim: the driver of dialog \"%s\" returned with the dialog open; "
                      "ending it with -1\n", d->text.c_str());
      d->ended = true;
      d->result = -1;
    }
  } else {
    runModalLoop(dialog);
  }

  // Sent while the window is still registered, so the procedure can still read its controls.
  deliverMessage(dialog, WM_DESTROY, 0, 0);
  INT_PTR result;
  {
    std::lock_guard<std::mutex> lock(windowLock());
    // The result lives in the window and must be read before the removal. Removal and the entry in
    // endedDialogs() happen under one lock, so a waiter that sees the result finds the dialog
    // already gone.
    result = findWindowLocked(dialog)->result;
    removeWindowLocked(dialog);
    endedDialogs()[dialog] = result;
    windowChanged().notify_all();
  }
  // An owner that was already disabled stays so, as when another modal dialog had disabled it.
  // Having no owner counts as disabled and skips the call.
  if (owner && !ownerWasDisabled) EnableWindow(owner, TRUE);
  return result;
}

// Only marks the dialog as ended and wakes waiters; the window stays valid until DialogBoxParamA()
// removes it. A further call before then replaces the result.
WINSIM_API BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* d = findWindowLocked(dialog);
  if (!d || d->kind != WindowKind::dialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  d->ended = true;
  d->result = result;
  windowChanged().notify_all();
  return TRUE;
}

WINSIM_API HWND WINAPI GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> lock(windowLock());
  HWND item = dialogItemLocked(dialog, id);
  if (!item) SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
  return item;
}

WINSIM_API int WINAPI GetDlgCtrlID(HWND control) {
  return static_cast<int>(GetWindowLongA(control, GWL_ID));
}

WINSIM_API LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  // GetDlgItem() has released the lock by the time the message is sent, which controlMessage()
  // needs because it takes the lock itself. A missing item returns 0, the same as a message that
  // answers 0.
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageA(item, message, wParam, lParam) : 0;
}

WINSIM_API BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextA(item, text) : FALSE;
}

WINSIM_API UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
  // Emptied first, so the caller has a valid empty string even if the item does not exist.
  if (text && size > 0) text[0] = '\0';
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(GetWindowTextA(item, text, size)) : 0;
}

WINSIM_API BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  // The button limits the value to what its type holds, so 2 on a two-state box checks it.
  SendMessageA(item, BM_SETCHECK, check, 0);
  return TRUE;
}

WINSIM_API UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
  // A missing item reads as BST_UNCHECKED, since both are 0.
  return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

WINSIM_API BOOL WINAPI CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
  // Handles are gathered under the lock and the messages sent after it is released, because
  // handling a message locks again.
  std::vector<std::pair<HWND, int>> items;
  {
    std::lock_guard<std::mutex> lock(windowLock());
    Window* d = findWindowLocked(dialog);
    if (!d) return FALSE;
    for (HWND child : d->children) {
      int id = findWindowLocked(child)->id;
      if (id >= firstId && id <= lastId) items.emplace_back(child, id);
    }
  }
  for (auto& item : items) {
    // The group is given by the id range, not by WS_GROUP. With ids 10 to 12 and checkId 11, only
    // 11 ends checked; a checkId outside the range clears them all.
    SendMessageA(item.first, BM_SETCHECK, item.second == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

// A null driver withdraws one that is still waiting.
WINSIM_API void winsimDriveNextDialog(WinsimDialogDriver driver, void* context) {
  std::lock_guard<std::mutex> lock(windowLock());
  pendingDriver.driver = driver;
  pendingDriver.context = context;
}

WINSIM_API HWND winsimFindDialog(LPCSTR caption, DWORD timeoutMs) {
  // A fixed deadline, so wake-ups for unrelated window changes do not lengthen the total wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(windowLock());
  for (;;) {
    HWND found = nullptr;
    forEachWindowLocked([&](Window& w) {
      // The caption must match exactly, including case, and a null caption matches nothing. The
      // text compared is the window's present one, not the template's.
      if (!found && w.kind == WindowKind::dialog && w.running && !w.ended && caption &&
          w.text == caption) {
        found = w.handle;
      }
    });
    if (found) return found;
    if (windowChanged().wait_until(lock, deadline) == std::cv_status::timeout) return nullptr;
  }
}

WINSIM_API BOOL winsimWaitDialogEnd(HWND dialog, DWORD timeoutMs, INT_PTR* result) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(windowLock());
  for (;;) {
    // Checked before waiting, so a dialog that ended before the call is found at once. The entry
    // stays in the map, and several threads can wait for the same dialog.
    auto it = endedDialogs().find(dialog);
    if (it != endedDialogs().end()) {
      if (result) *result = it->second;
      return TRUE;
    }
    if (windowChanged().wait_until(lock, deadline) == std::cv_status::timeout) return FALSE;
  }
}

WINSIM_API BOOL winsimDialogInfo(HWND dialog, WinsimDialogInfo* info) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* d = findWindowLocked(dialog);
  // A control has no template, so its handle is refused here just like an unknown one.
  if (!d || !d->dialogTemplate || !info) return FALSE;
  const DialogTemplate& t = *d->dialogTemplate;
  *info = WinsimDialogInfo();
  // Long strings are cut to the size of the field and still terminated. The values come from the
  // template, so later changes to the window do not show.
  snprintf(info->caption, sizeof info->caption, "%s", t.caption.c_str());
  snprintf(info->fontName, sizeof info->fontName, "%s", t.fontName.c_str());
  info->style = t.style;
  info->exStyle = t.exStyle;
  info->fontPointSize = t.fontPointSize;
  info->x = t.x;
  info->y = t.y;
  info->cx = t.cx;
  info->cy = t.cy;
  info->controlCount = static_cast<int>(t.controls.size());
  return TRUE;
}

WINSIM_API BOOL winsimControlInfo(HWND dialog, int index, WinsimControlInfo* info) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* d = findWindowLocked(dialog);
  if (!d || !d->dialogTemplate || !info) return FALSE;
  const DialogTemplate& t = *d->dialogTemplate;
  // The index counts controls from 0 in template order; it is not a control id. A caller can go
  // upwards until FALSE.
  if (index < 0 || index >= static_cast<int>(t.controls.size())) return FALSE;
  const ControlTemplate& c = t.controls[static_cast<size_t>(index)];
  *info = WinsimControlInfo();
  snprintf(info->className, sizeof info->className, "%s", c.className.c_str());
  snprintf(info->text, sizeof info->text, "%s", c.text.c_str());
  info->id = c.id;
  info->style = c.style;
  info->exStyle = c.exStyle;
  info->x = c.x;
  info->y = c.y;
  info->cx = c.cx;
  info->cy = c.cy;
  return TRUE;
}

WINSIM_API BOOL winsimCheckResourceScript(LPCSTR script, LPSTR error, int errorSize) {
  std::vector<DialogTemplate> dialogs;
  std::string problem;
  // A null script skips the parser and gets its own message below.
  BOOL ok = script && parseResourceScript(script, dialogs, problem);
  if (!script) problem = "no script";
  // The message is cut to fit errorSize, terminator included. A caller that wants only the verdict
  // can pass a null buffer.
  if (error && errorSize > 0) snprintf(error, static_cast<size_t>(errorSize), "%s", problem.c_str());
  return ok;
}
