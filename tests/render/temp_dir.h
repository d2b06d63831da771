#pragma once
#include "temp_folder.h"
