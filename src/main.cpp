/*
 * Runs the app library; its result becomes the exit status.
 */
#include "app/lib.hpp"

int main() { return app_lib::run(); }
