#include "conf/Configuration.h"

// In a unit of its own, so that a program linking the library without using
// the shared object does not construct it.
Configuration config;
