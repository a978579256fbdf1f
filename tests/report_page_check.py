#!/usr/bin/env python3
"""What a browser made of a --report --html page, for report_browser_test.sh.

  report_page_check.py cells DOM          the strip's cells, "FRAME STATUS [FRAMES]" a line
  report_page_check.py markup DOM TEXT... the elements and attributes that are not the
                                          page's own, and each TEXT not shown as text
  report_page_check.py colours PNG        the pixels of each state's colours in a screenshot
  report_page_check.py expected FIRST LAST [--outputs FORMAT] LOG...
                                          "FRAME STATUS 1" a line, read from the logs alone:
                                          a frame's last record counts (a file's last line,
                                          of the files the one that ended last); with no
                                          record, skipped when FORMAT % frame is a file
                                          that is not empty, else not run

DOM is what `chromium --dump-dom` printed: the document as the browser
built it, so what it shows is what the browser parsed, not the file.
"""
import os
import subprocess
import sys
from html.parser import HTMLParser

# The page's own elements and attributes: anything else came from the data.
ELEMENTS = {"html", "head", "meta", "title", "style", "body", "h1", "h2", "p", "br", "code",
            "b", "span", "svg", "rect", "text", "line", "table", "tbody", "tr", "th", "td",
            "pre"}
ATTRIBUTES = {"id", "lang", "charset", "width", "height", "viewbox", "role", "aria-label", "class",
              "x", "y", "x1", "y1", "x2", "y2", "text-anchor", "style", "data-frame",
              "data-frames", "data-status"}

# The strip's colours, as the page's style sheet gives them.
COLOURS = {
    "done": ["#C7E9C0", "#A1D99B", "#74C476", "#31A354", "#006D2C"],
    "failed": ["#D7301F"],
    "notrun": ["#BDBDBD"],
    "skipped": ["#6BAED6"],
}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.cells = []
        self.foreign = []
        self.text = []

    def handle_starttag(self, tag, attrs):
        if tag not in ELEMENTS:
            self.foreign.append("element <%s>" % tag)
        for name, value in attrs:
            if name not in ATTRIBUTES:
                self.foreign.append("attribute %s=%r on <%s>" % (name, value, tag))
        a = dict(attrs)
        if "data-frame" in a:
            self.cells.append((a["data-frame"], a.get("data-status"), a.get("data-frames", "1")))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_data(self, data):
        self.text.append(data)


def parse(path):
    page = Page()
    with open(path, encoding="utf-8", errors="replace") as f:
        page.feed(f.read())
    page.close()
    return page


def main():
    what, path = sys.argv[1], sys.argv[2]
    if what == "cells":
        for frame, status, frames in parse(path).cells:
            print(frame, status, frames)
    elif what == "markup":
        page = parse(path)
        for f in page.foreign:
            print(f)
        text = "".join(page.text)
        for shown in sys.argv[3:]:
            if shown not in text:
                print("not shown as text: %r" % shown)
    elif what == "colours":
        histogram = subprocess.run(["convert", path, "-format", "%c", "histogram:info:-"],
                                   check=True, capture_output=True, text=True).stdout
        counts = {}
        for line in histogram.splitlines():
            # "    1234: (215, 48, 31) #D7301F srgb(215,48,31)"
            fields = line.split()
            if len(fields) < 3 or not fields[0].endswith(":"):
                continue
            colour = next((f[:7].upper() for f in fields if f.startswith("#")), None)
            if colour:
                counts[colour] = counts.get(colour, 0) + int(fields[0][:-1])
        for status, colours in COLOURS.items():
            print(status, sum(counts.get(c, 0) for c in colours))
    elif what == "expected":
        first, last = int(sys.argv[2]), int(sys.argv[3])
        rest = sys.argv[4:]
        outputs = None
        if rest[:1] == ["--outputs"]:
            outputs, rest = rest[1], rest[2:]
        last_record = {}  # frame -> (end, succeeded)
        for log in rest:
            if not os.path.exists(log):
                continue
            seen = {}
            with open(log, encoding="utf-8", errors="replace") as f:
                for line in f.read().split("\n")[1:]:
                    fields = line.split("\t")
                    if len(fields) < 9:
                        continue
                    end = float(fields[2]) + float(fields[3])
                    seen[int(fields[0])] = (end, fields[6] == "0" and fields[7] == "0")
            for frame, record in seen.items():
                if frame not in last_record or record[0] >= last_record[frame][0]:
                    last_record[frame] = record
        for frame in range(first, last + 1):
            if frame in last_record:
                status = "done" if last_record[frame][1] else "failed"
            elif outputs and os.path.isfile(outputs % frame) and os.path.getsize(outputs % frame) > 0:
                status = "skipped"
            else:
                status = "notrun"
            print(frame, status, 1)
    else:
        sys.exit("unknown check " + what)


if __name__ == "__main__":
    main()
