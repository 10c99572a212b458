// Times parsing, rebuilding and decoding of messages of 1 to 20 MB in four shapes; linear work
// shows as a flat time per megabyte. Run by hand: kvx-wine mimepp_bench.exe
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include "mimepp/mimepp.h"

namespace {

double Seconds(const std::function<void()> &work)
{
    LARGE_INTEGER freq;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    ::QueryPerformanceFrequency(&freq);
    ::QueryPerformanceCounter(&start);
    work();
    ::QueryPerformanceCounter(&end);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(freq.QuadPart);
}

std::string Base64Lines(size_t bytes)
{
    std::string data(bytes / 4 * 3, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 2654435761u >> 24);
    }
    mimepp::String encoded = mimepp::Base64Encoder().encode(mimepp::String(data.data(), data.size()));
    return std::string(encoded.data(), encoded.length());
}

std::string SinglePart(size_t bytes)
{
    return "From: a@b.c\r\nTo: d@e.f\r\nSubject: big\r\nContent-Type: application/octet-stream\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(bytes);
}

std::string ManyParts(size_t bytes)
{
    std::string text = "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=\"bench\"\r\n\r\n";
    std::string part = "--bench\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC.txt\r\n\r\n" +
                       std::string(10000, 'x') + "\r\n";
    while (text.size() < bytes) {
        text += part;
    }
    return text + "--bench--\r\n";
}

std::string ManyFields(size_t bytes)
{
    std::string text;
    int i = 0;
    while (text.size() < bytes) {
        text += "Received: from host" + std::to_string(i) + ".example.com by mx.example.org;\r\n"
                " Tue, 1 Jul 2003 10:52:37 +0200\r\nX-Note-" + std::to_string(i) +
                ": =?utf-8?q?caf=C3=A9?= and more text\r\n";
        ++i;
    }
    return text + "To: " + std::string("a@b.c, ") + "d@e.f\r\n\r\nbody\r\n";
}

// Header texts built to trip naive scanners: unterminated encoded words without white space, many
// parameters, a long address list.
std::string Hostile(size_t bytes)
{
    std::string subject;
    std::string params;
    std::string to;
    for (int i = 0; subject.size() + params.size() + to.size() < bytes; ++i) {
        subject += "=?a?Q?x";
        params += "; p" + std::to_string(i) + "*" + std::to_string(i % 7) + "*=%41";
        to += "\"N" + std::to_string(i) + "\" <u" + std::to_string(i) + "@example.com>, ";
    }
    return "Subject: " + subject + "\r\nContent-Type: text/plain" + params + "\r\nTo: " + to + "\r\n\r\nx";
}

void Run(const char *shape, const std::function<std::string(size_t)> &make)
{
    double firstPerMb = 0;
    for (size_t mb : {1, 2, 5, 10, 20}) {
        std::string text = make(mb * 1024 * 1024);
        mimepp::String input(text.data(), text.size());
        mimepp::Message message;
        double parse = Seconds([&] {
            message.setString(input);
            message.parse();
        });
        double rebuild = Seconds([&] {
            mimepp::Headers &h = message.headers();
            for (size_t i = 0; i < h.numFields(); ++i) {
                h.fieldAt(i).setFieldName(h.fieldAt(i).fieldName());
            }
            for (size_t i = 0; i < message.body().numBodyParts(); ++i) {
                message.body().bodyPartAt(i).headers().contentType().setSubtype("plain");
            }
            message.assemble();
        });
        double decode = Seconds([&] {
            mimepp::Base64Decoder().decode(message.body().getString());
            message.headers().subject().textUtf8();
        });
        double size = static_cast<double>(text.size()) / (1024.0 * 1024.0);
        double perMb = (parse + rebuild) / size;
        if (mb == 1) {
            firstPerMb = perMb;
        }
        std::printf("%-10s %5.1f MB  parse %7.3f s  rebuild %7.3f s  decode %7.3f s  %6.3f s/MB  x%.2f\n",
                    shape, size, parse, rebuild, decode, perMb, firstPerMb > 0 ? perMb / firstPerMb : 0.0);
        if (message.getString().length() != text.size()) {
            std::printf("  rebuilt text differs in length\n");
        }
    }
}

}  // namespace

int wmain()
{
    Run("one part", SinglePart);
    Run("parts", ManyParts);
    Run("fields", ManyFields);
    Run("hostile", Hostile);
    return 0;
}
