// The anchor of the start-up benchmark: a plain SDL2 program that opens a
// window of the program's size, paints one frame into its surface and
// presents it, then writes the steady clock (CLOCK_MONOTONIC nanoseconds) to
// the file descriptor given as its only argument and ends.
#include <SDL.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = std::atoi(argv[1]);
  // As the program's window: no accelerated framebuffer, a 1440 × 900
  // resizable window, its surface filled and presented once.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window =
      SDL_CreateWindow("Plain window", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1440, 900,
                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) return 1;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
  }
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return 1;
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 30, 31, 36));
  if (SDL_UpdateWindowSurface(window) != 0) return 1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%lld\n",
                              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  if (write(fd, line, static_cast<std::size_t>(n)) != n) return 1;
  std::_Exit(0);
}
