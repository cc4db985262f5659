/*
 * Checks the content type chosen for a path from its extension, with application/octet-stream for
 * whatever has no known one.
 */
#include "lib/mime.hpp"

#include <gtest/gtest.h>

using trelvix::content_type;

TEST(ContentType, ByExtension) {
  // Case is ignored, and only the last extension counts, so "pdf.worker.min.mjs" is JavaScript.
  // The dot must be in the last path segment and not at its start: "/home/a.mp4/file" and
  // "/home/a/.mp4" both get the fallback type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/vendor/pdfjs/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/vendor/pdfjs/wasm/openjpeg.wasm", "application/wasm"},
      {"/vendor/fonts/inter-latin-400-normal.woff2", "font/woff2"},
      {"/vendor/pdfjs/standard_fonts/LiberationSans-Bold.ttf", "font/ttf"},
      {"/icons/logo.svg", "image/svg+xml"},
      {"/home/a/Clip.MP4", "video/mp4"},
      {"/home/a/clip.webm", "video/webm"},
      {"/home/a/clip.mov", "video/quicktime"},
      {"/home/a/song.mp3", "audio/mpeg"},
      {"/home/a/photo.JPG", "image/jpeg"},
      {"/vendor/pdfjs/cmaps/Adobe-CNS1-0.bcmap", "application/octet-stream"},
      {"/vendor/selfie/selfie_segmentation.tflite", "application/octet-stream"},
      {"/vendor/selfie/selfie_segmentation.binarypb", "application/octet-stream"},
      {"/vendor/pdfjs/LICENSE", "application/octet-stream"},
      {"/home/a/.mp4", "application/octet-stream"},
      {"/home/a.mp4/file", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type(path), type) << path;
}
