// Each test program that starts the font library runs in a private home.
#include "private_home.h"
