// A formatter's verdict on every keystroke as a Qt validator: a text the formatter refuses
// never reaches the field. Shared by every window whose fields have formatters.
#pragma once

#include <QValidator>

#include <functional>
#include <string>
#include <string_view>

class FormatterValidator : public QValidator {
public:
    FormatterValidator(std::function<bool(std::string_view)> accepts, QObject* parent)
        : QValidator(parent), accepts_(std::move(accepts))
    {
    }
    State validate(QString& input, int&) const override
    {
        return accepts_(input.toStdString()) ? Acceptable : Invalid;
    }

private:
    std::function<bool(std::string_view)> accepts_;
};
