"""docs/python.md: its example sessions run as a doctest."""

import doctest
import os
import re


def test_the_python_page_examples_run():
    with open(os.environ["CSIDH_PYTHON_DOC"], encoding="utf-8") as f:
        page = f.read()
    blocks = re.findall(r"^```pycon\n(.*?)^```", page, re.S | re.M)
    assert blocks, "docs/python.md has no ```pycon example"
    test = doctest.DocTestParser().get_doctest("\n".join(blocks), {}, "python.md", None, 0)
    assert test.examples
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0
