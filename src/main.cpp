/*
 * Hands control to Application::run, whose result becomes the exit status.
 */
#include "Application.h"

int main(int argc, char *argv[])
{
    return kelvark::Application::run(argc, argv);
}
