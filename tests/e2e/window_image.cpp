// Writes a window's own pixels, as the X server holds them for that window, as a PAM image with
// its alpha channel (ImageMagick's import drops the alpha of a 32-bit window):
//   window_image WINDOW_ID OUT.pam
// A transparent window's pixels are premultiplied: a clear pixel is 0,0,0,0.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WINDOW_ID OUT.pam\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const ::Window w = std::strtoul(argv[1], nullptr, 0);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) {
    std::fprintf(stderr, "window %s is not viewable\n", argv[1]);
    return 1;
  }
  XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image || image->bits_per_pixel != 32) {
    std::fprintf(stderr, "no 32-bit image of window %s\n", argv[1]);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", a.width, a.height);
  const bool has_alpha = a.depth == 32;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned char rgba[4] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                     static_cast<unsigned char>(p), has_alpha ? static_cast<unsigned char>(p >> 24)
                                                                              : static_cast<unsigned char>(255)};
      std::fwrite(rgba, 1, 4, out);
    }
  std::fclose(out);
  XDestroyImage(image);
  XCloseDisplay(d);
  return 0;
}
