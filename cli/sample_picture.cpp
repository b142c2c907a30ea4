#include "cli/sample_picture.h"

#include <algorithm>
#include <cmath>

namespace {

struct Rgb {
    double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Scale(Rgb c, double k) { return {c.r * k, c.g * k, c.b * k}; }

// Coverage of a shape at a pixel from its signed distance in pixels
// (negative inside), for edges one pixel soft.
double Cover(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

constexpr double kPi = 3.14159265358979323846;

// The picture at (x, y), in units of the picture's height from the top-left
// corner; `px` is the size of one pixel in those units.
Rgb Scene(double x, double y, double aspect, double px) {
    // Sky: deep blue overhead to pale near the horizon.
    Rgb c = Mix({38, 72, 150}, {214, 226, 236}, y / 0.62);

    // Sun with a soft glow.
    const double sunX = aspect * 0.8, sunY = 0.2, sunR = 0.08;
    const double sunD = std::hypot(x - sunX, y - sunY);
    c = Mix(c, {255, 236, 170}, 0.5 * std::exp(-(sunD - sunR) / 0.05) * (sunD > sunR));
    c = Mix(c, {255, 246, 210}, Cover((sunD - sunR) / px));

    // Far hills, bluish, and near hills, green and darker towards the bottom.
    const double u = x / aspect;
    const double farRidge = 0.56 + 0.05 * std::sin(2 * kPi * (1.4 * u + 0.1)) +
                       0.02 * std::sin(2 * kPi * (4.3 * u + 0.5));
    c = Mix(c, Mix({112, 140, 150}, {80, 110, 120}, (y - farRidge) / 0.2), Cover((farRidge - y) / px));
    const double nearRidge = 0.7 + 0.06 * std::sin(2 * kPi * (0.9 * u + 0.65));
    c = Mix(c, Mix({96, 160, 64}, {34, 70, 30}, (y - nearRidge) / 0.3), Cover((nearRidge - y) / px));

    // A house: light wall, dark door and window, red roof.
    const double houseL = aspect * 0.58, houseR = houseL + 0.22, wallTop = 0.62, base = 0.8;
    const double wallD = std::max({houseL - x, x - houseR, wallTop - y, y - base});
    c = Mix(c, {232, 222, 196}, Cover(wallD / px));
    const double doorL = houseL + 0.03, doorR = doorL + 0.05;
    c = Mix(c, {70, 46, 32}, Cover(std::max({doorL - x, x - doorR, 0.7 - y, y - base}) / px));
    const double winL = houseL + 0.12, winR = winL + 0.06;
    c = Mix(c, {60, 80, 110}, Cover(std::max({winL - x, x - winR, 0.66 - y, y - 0.72}) / px));
    const double roofMid = (houseL + houseR) / 2, roofTop = 0.5, roofHalf = 0.14;
    const double slope = roofHalf / (wallTop - roofTop);
    const double roofD = std::max(y - wallTop, (std::abs(x - roofMid) - slope * (y - roofTop)) /
                                                   std::sqrt(1 + slope * slope));
    c = Mix(c, {168, 50, 40}, Cover(roofD / px));

    // A ball lit from the upper left, with its shadow on the grass.
    const double ballX = aspect * 0.26, ballY = 0.78, ballR = 0.13;
    const double shadow = std::hypot((x - ballX - 0.04) / 1.6, (y - ballY - ballR + 0.01) / 0.4);
    c = Mix(c, Scale(c, 0.55), Cover((shadow - 0.05) / px * 0.4));
    const double dx = (x - ballX) / ballR, dy = (y - ballY) / ballR;
    const double r2 = dx * dx + dy * dy;
    if (r2 < 1.2) {
        const double dz = std::sqrt(std::max(0.0, 1 - r2));
        const double light = std::max(0.0, (-0.5 * dx - 0.6 * dy + 0.62 * dz));
        const double shine = std::pow(std::max(0.0, -0.3 * dx - 0.4 * dy + 0.87 * dz), 24);
        Rgb ball = Mix(Scale({40, 90, 200}, 0.25 + 0.85 * light), {255, 255, 255}, shine);
        c = Mix(c, ball, Cover((std::sqrt(r2) - 1) * ballR / px));
    }
    return c;
}

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

Picture MakeSamplePicture(int32_t width, int32_t height) {
    Picture picture;
    picture.width = std::max(width, 1);
    picture.height = std::max(height, 1);
    picture.channels = 3;
    picture.pixels.resize(PixelBytes(picture.width, picture.height, 3));
    const double px = 1.0 / picture.height;
    const double aspect = static_cast<double>(picture.width) / picture.height;
    uint8_t* out = picture.pixels.data();
    for (int32_t y = 0; y < picture.height; ++y) {
        for (int32_t x = 0; x < picture.width; ++x) {
            const Rgb c = Scene((x + 0.5) * px, (y + 0.5) * px, aspect, px);
            *out++ = Byte(c.r);
            *out++ = Byte(c.g);
            *out++ = Byte(c.b);
        }
    }
    return picture;
}
