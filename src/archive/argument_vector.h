// An argument vector built from strings, for calling a tool's entry point as a command line would.
#pragma once

#include <string>
#include <vector>

class ArgumentVector {
  public:
    ArgumentVector(std::initializer_list<std::string> arguments) : strings_(arguments) {
        for (std::string& argument : strings_) pointers_.push_back(argument.data());
        pointers_.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    int argc() const { return static_cast<int>(strings_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};
