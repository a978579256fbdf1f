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

  report_page_check.py rows DOM           "ROWS rows" when each row of the strip is headed
                                          by the number of its first cell's frame, else
                                          what is wrong
  report_page_check.py shading DOM        the classes of the done cells, and "key" or
                                          "no key" for the runtimes' shades in the legend
  report_page_check.py failed DOM         the timeline's failed runs: how many, the narrowest
  report_page_check.py ticks DOM          the histogram's tick labels, across then up
  report_page_check.py shades PNG         how many of the five done colours a screenshot has
  report_page_check.py red PNG            the pixels of the timeline's red in a screenshot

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
        self.svg = None    # the aria-label of the chart being read
        self.shapes = []   # (chart, tag, attributes, text) of its rects and texts
        self.open = None   # the rect or text whose text is being read

    def handle_starttag(self, tag, attrs):
        if tag not in ELEMENTS:
            self.foreign.append("element <%s>" % tag)
        for name, value in attrs:
            if name not in ATTRIBUTES:
                self.foreign.append("attribute %s=%r on <%s>" % (name, value, tag))
        a = dict(attrs)
        if "data-frame" in a:
            self.cells.append((a["data-frame"], a.get("data-status"), a.get("data-frames", "1")))
        if tag == "svg":
            self.svg = a.get("aria-label")
        elif tag in ("rect", "text") and self.svg is not None:
            self.open = [self.svg, tag, a, ""]
            self.shapes.append(self.open)

    def handle_endtag(self, tag):
        if tag == "svg":
            self.svg = None
        if tag in ("rect", "text"):
            self.open = None

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_data(self, data):
        self.text.append(data)
        if self.open is not None:
            self.open[3] += data


def parse(path):
    page = Page()
    with open(path, encoding="utf-8", errors="replace") as f:
        page.feed(f.read())
    page.close()
    return page


def shapes(page, chart, tag):
    return [(a, text) for svg, t, a, text in page.shapes if svg == chart and t == tag]


def rows(page):
    """What is wrong with the numbers heading the strip's rows, or how many rows."""
    cells = shapes(page, "the frames of the set", "rect")
    labels = [text for a, text in shapes(page, "the frames of the set", "text")
              if a.get("class") == "fn"]
    firsts = []
    for k, (a, _) in enumerate(cells):
        if k == 0 or a["y"] != cells[k - 1][0]["y"]:
            firsts.append(a["data-frame"])
    wrong = ["row %d: headed %s, its first frame %s" % (r + 1, label, first)
             for r, (label, first) in enumerate(zip(labels, firsts)) if label != first]
    if len(labels) != len(firsts):
        wrong.append("%d numbers for %d rows" % (len(labels), len(firsts)))
    return wrong or ["%d rows" % len(firsts)]


def pixels(png):
    histogram = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"],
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
    return counts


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
        counts = pixels(path)
        for status, colours in COLOURS.items():
            print(status, sum(counts.get(c, 0) for c in colours))
    elif what == "shades":
        counts = pixels(path)
        print(sum(1 for c in COLOURS["done"] if counts.get(c, 0) > 0))
    elif what == "red":
        print(pixels(path).get("#E41A1C", 0))
    elif what == "rows":
        print("\n".join(rows(parse(path))))
    elif what == "shading":
        page = parse(path)
        done = sorted({a["class"] for a, _ in shapes(page, "the frames of the set", "rect")
                       if a.get("data-status") == "done"})
        print(" ".join(done), "key" if "done, quickest" in "".join(page.text) else "no key")
    elif what == "failed":
        bars = [float(a["width"]) for a, _ in shapes(parse(path), "the runs over time", "rect")
                if a.get("class") == "bf"]
        print(len(bars), "failed, the narrowest", min(bars) if bars else "-")
    elif what == "ticks":
        texts = shapes(parse(path), "the runtimes' histogram", "text")
        print("across:", "|".join(t for a, t in texts if a.get("text-anchor") == "middle"))
        print("up:", "|".join(t for a, t in texts if a.get("text-anchor") == "end"))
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
