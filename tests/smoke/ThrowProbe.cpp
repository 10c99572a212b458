// A module that throws out of an exported function: the smoke test catches it in another module.
#include <stdexcept>

struct __declspec(dllexport) ThrowProbe {
    static void Throw(int code);
};


void ThrowProbe::Throw(int code)
{
    if (code == 0) {
        throw std::runtime_error("thrown in another module");
    }
    throw std::invalid_argument(std::to_string(code));
}
