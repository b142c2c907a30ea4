#include "panel/paintkit.h"

ButtonPaintKit g_buttonPaintKit = {};

namespace {

// Makes the kit when the module is loaded, before DllMain sees the process
// attach, and releases it after the detach notification: the C runtime runs
// this constructor and destructor around DllMain. The kit keeps the system
// colours of load time; WM_SYSCOLORCHANGE is not followed.
struct PaintKitLifetime {
    PaintKitLifetime() { ButtonPaintKitCreate(&g_buttonPaintKit); }
    ~PaintKitLifetime() { ButtonPaintKitRelease(&g_buttonPaintKit); }
};
PaintKitLifetime g_paintKitLifetime;

HPEN SolidPen(int colourIndex) { return CreatePen(PS_SOLID, 1, GetSysColor(colourIndex)); }

// A one-pixel checkerboard: rows alternate AA AA and 55 55.
HBRUSH CreateCheckerBrush() {
    WORD rows[16];
    for (int row = 0; row < 16; ++row) rows[row] = (row % 2 == 0) ? 0xAAAA : 0x5555;
    HBITMAP checker = CreateBitmap(16, 16, 1, 1, rows);
    HBRUSH brush = CreatePatternBrush(checker);
    DeleteObject(checker);  // the brush keeps its own copy of the pattern
    return brush;
}

// MoveToEx then LineTo: paints from (x, y) up to, not including, (toX, toY).
void Stroke(HDC dc, int x, int y, int toX, int toY) {
    MoveToEx(dc, x, y, nullptr);
    LineTo(dc, toX, toY);
}

// Every pixel of the border of the inclusive corners, corners included.
void StrokeBorder(HDC dc, int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y0);
    LineTo(dc, x1, y1);
    LineTo(dc, x0, y1);
    LineTo(dc, x0, y0);
}

// Inclusive corners of a frame, shrunk as its rings are drawn.
struct Corners {
    int x0, y0, x1, y1;
};

void Shrink(Corners* c) {
    ++c->x0;
    ++c->y0;
    --c->x1;
    --c->y1;
}

// The outline: the four sides without the four corner pixels.
void DrawOpenOutline(HDC dc, const Corners& c) {
    Stroke(dc, c.x0 + 1, c.y0, c.x1, c.y0);  // top, x0+1 .. x1-1
    Stroke(dc, c.x1, c.y0 + 1, c.x1, c.y1);  // right, y0+1 .. y1-1
    Stroke(dc, c.x1 - 1, c.y1, c.x0, c.y1);  // bottom, x1-1 .. x0+1
    Stroke(dc, c.x0, c.y1 - 1, c.x0, c.y0);  // left, y1-1 .. y0+1
}

// One ring of the raised bevel: light down the left and along the top, dark
// down the right and along the bottom.
void DrawRaisedRing(HDC dc, const Corners& c) {
    SelectObject(dc, g_buttonPaintKit.highlightPen);
    Stroke(dc, c.x0, c.y1, c.x0, c.y0 - 1);  // left, y1 .. y0
    Stroke(dc, c.x0, c.y0, c.x1, c.y0);      // top, x0 .. x1-1
    SelectObject(dc, g_buttonPaintKit.shadowPen);
    Stroke(dc, c.x1, c.y0, c.x1, c.y1 + 1);  // right, y0 .. y1
    Stroke(dc, c.x1 - 1, c.y1, c.x0, c.y1);  // bottom, x1-1 .. x0+1
}

// One ring of the pressed bevel: the whole left column and top row; the ring
// then moves in on those two sides only.
void DrawPressedRing(HDC dc, HPEN pen, Corners* c) {
    SelectObject(dc, pen);
    Stroke(dc, c->x0, c->y1, c->x0, c->y0 - 1);  // left, y1 .. y0
    Stroke(dc, c->x0, c->y0, c->x1 + 1, c->y0);  // top, x0 .. x1
    ++c->x0;
    ++c->y0;
}

}  // namespace

void ButtonPaintKitCreate(ButtonPaintKit* kit) {
    ButtonPaintKitRelease(kit);
    kit->faceBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    kit->shadowBrush = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    kit->highlightBrush = CreateSolidBrush(GetSysColor(COLOR_BTNHIGHLIGHT));
    kit->checkerBrush = CreateCheckerBrush();
    kit->facePen = SolidPen(COLOR_BTNFACE);
    kit->shadowPen = SolidPen(COLOR_BTNSHADOW);
    kit->highlightPen = SolidPen(COLOR_BTNHIGHLIGHT);
    kit->framePen = SolidPen(COLOR_WINDOWFRAME);
}

void ButtonPaintKitRelease(ButtonPaintKit* kit) {
    if (!kit->faceBrush) return;
    DeleteObject(kit->faceBrush);
    DeleteObject(kit->shadowBrush);
    DeleteObject(kit->highlightBrush);
    DeleteObject(kit->checkerBrush);
    DeleteObject(kit->facePen);
    DeleteObject(kit->shadowPen);
    DeleteObject(kit->highlightPen);
    DeleteObject(kit->framePen);
    // Cleared, so that a second Release, or the Release inside Create, cannot
    // delete handles that the system has since given to other objects.
    *kit = ButtonPaintKit{};
}

HBRUSH GetCtlBrush(HWND control, HDC dc, WORD type) {
    if (type <= 6) {
        const UINT message = WM_CTLCOLORMSGBOX + type;
        LRESULT answer = SendMessageA(GetParent(control), message, reinterpret_cast<WPARAM>(dc),
                                      reinterpret_cast<LPARAM>(control));
        if (answer != 0) return reinterpret_cast<HBRUSH>(answer);
    }
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
}

void FillCtlBackground(HWND control, HDC dc, const RECT* rect, WORD type) {
    HBRUSH answer = GetCtlBrush(control, dc, type);
    const UINT_PTR value = reinterpret_cast<UINT_PTR>(answer);
    if (value >= 1 && value <= 21) {
        // A system colour index plus one, as window classes take them.
        HBRUSH brush = CreateSolidBrush(GetSysColor(static_cast<int>(value - 1)));
        FillRect(dc, rect, brush);
        DeleteObject(brush);
    } else {
        FillRect(dc, rect, answer);
    }
}

void FillWithBrush(HDC dc, const RECT* rect, HBRUSH brush) {
    COLORREF oldBack = SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    FillRect(dc, rect, brush);
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
}

void DrawGrayOverlay(HDC dc, HWND control, DWORD styleMask) {
    if ((static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE)) & styleMask) == 0) return;
    RECT client;
    GetClientRect(control, &client);
    InflateRect(&client, -3, -3);
    GrayRect(dc, client.left, client.top, client.right - client.left, client.bottom - client.top);
}

void GrayRect(HDC dc, int x, int y, int width, int height) {
    HGDIOBJ oldBrush = SelectObject(dc, g_buttonPaintKit.checkerBrush);
    COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
    COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_WINDOWFRAME));
    const DWORD kDestOrPattern = 0x00FA0089;  // DPo
    PatBlt(dc, x, y, width, height, kDestOrPattern);
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
    SelectObject(dc, oldBrush);
}

BOOL DrawTransparentText(HDC dc, int x, int y, const char* text, int length, COLORREF colour) {
    COLORREF oldText = SetTextColor(dc, colour);
    int oldMode = SetBkMode(dc, TRANSPARENT);
    BOOL result = TextOutA(dc, x, y, text, length);
    SetTextColor(dc, oldText);
    SetBkMode(dc, oldMode);
    return result;
}

void DrawFlatOutline(HDC dc, const RECT* rect) {
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    StrokeBorder(dc, rect->left, rect->top, rect->right - 1, rect->bottom - 1);
    SelectObject(dc, oldPen);
}

void DrawFrame3D(HDC dc, const RECT* rect, BOOL focusRing, BOOL pressed) {
    Corners c{rect->left, rect->top, rect->right - 1, rect->bottom - 1};
    HGDIOBJ oldPen = SelectObject(dc, g_buttonPaintKit.framePen);
    DrawOpenOutline(dc, c);
    Shrink(&c);
    if (focusRing) {
        StrokeBorder(dc, c.x0, c.y0, c.x1, c.y1);  // still framePen
        Shrink(&c);
    }
    if (!pressed) {
        for (int ring = 0; ring < 2; ++ring) {
            DrawRaisedRing(dc, c);
            Shrink(&c);
        }
    } else {
        // The right and bottom sides keep only the outline.
        DrawPressedRing(dc, g_buttonPaintKit.framePen, &c);
        DrawPressedRing(dc, g_buttonPaintKit.shadowPen, &c);
    }
    SelectObject(dc, oldPen);
}

void DrawBitmapCentered(HDC dc, int x, int y, HBITMAP bitmap) {
    if (!dc) return;
    HDC memory = CreateCompatibleDC(dc);
    if (!memory) return;
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldText = SetTextColor(dc, RGB(255, 0, 0));  // a monochrome bitmap's 0 bits
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    BITMAP info = {};
    GetObjectA(bitmap, sizeof info, &info);
    const int w = info.bmWidth;
    const int h = info.bmHeight;
    BitBlt(dc, x - w / 2, y - h / 2, w, h, memory, 0, 0, SRCCOPY);
    SelectObject(memory, oldBitmap);
    SetTextColor(dc, oldText);
    SetBkMode(dc, oldMode);
    DeleteDC(memory);
}
