// A library for the bundle tests to load.
extern "C" int bundleTestAnswer()
{
    return 42;
}
