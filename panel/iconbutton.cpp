// Placeholder: the class is registered with the default window procedure
// until the icon button control itself is built.
#include "panel/iconbutton.h"

const char kIconButtonClass[] = "tsvicon";

ATOM RegisterIconButtonClass(HINSTANCE instance, UINT extraClassStyle) {
    WNDCLASSA wc = {};
    wc.style = CS_DBLCLKS | extraClassStyle;
    wc.lpfnWndProc = DefWindowProcA;
    wc.cbWndExtra = 14;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kIconButtonClass;
    return RegisterClassA(&wc);
}

BOOL UnregisterIconButtonClass(HINSTANCE instance) {
    return UnregisterClassA(kIconButtonClass, instance);
}

void SetIconButtonSettings(HINSTANCE, HFONT) {}
