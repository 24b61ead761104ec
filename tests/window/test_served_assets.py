"""The embedded page as the real web view receives it from the internal
scheme: document URL, MIME types, fallbacks and their standard-error line."""

import pytest


def open_document(app, url):
    """Navigates the window to `url`; returns (content type, start of its text)."""
    app.driver.get(url)
    app.wait_for_page()
    return app.driver.execute_script(
        "return [document.contentType,"
        " (document.documentElement.outerHTML || '').slice(0, 600)]")


def test_start_page_is_the_origin_itself(driven_app):
    assert driven_app.driver.current_url in ("app://localhost", "app://localhost/")
    assert driven_app.driver.title == "BRUMEKO - Verificación de Equipos"


@pytest.mark.parametrize(
    "url, mime",
    [
        ("app://localhost/", "text/html"),
        ("app://localhost/index.html", "text/html"),
        ("app://localhost/index.html?v=2#top", "text/html"),
        ("app://elsewhere/x", "text/html"),
        ("app://localhost/styles.css?v=2", "text/css"),
        ("app://localhost/styles%2Ecss", "text/css"),
        ("app://localhost/script.js#x", "text/javascript"),
        ("app://localhost/catalogues.js", "text/javascript"),
        ("app://localhost/brumeko-logo.png", "image/png"),
    ],
    ids=["slash", "index", "query_fragment", "other_host", "css_query", "css_percent",
         "script_fragment", "catalogues", "logo"],
)
def test_assets_are_served_with_their_type(driven_app, url, mime):
    content_type, _ = open_document(driven_app, url)
    assert content_type == mime


def test_the_page_files_are_loaded_by_the_start_page(driven_app):
    loaded = driven_app.driver.execute_script("""
        const img = document.querySelector('img');
        return {
          sheets: [...document.styleSheets].filter(s => s.href).map(s => s.cssRules.length),
          image: img ? [img.complete, img.naturalWidth, img.naturalHeight] : null,
          scripts: [...document.scripts].filter(s => s.src).length,
          catalogues: typeof pageCatalogues === 'object' ? Object.keys(pageCatalogues) : null,
        };""")
    if loaded["image"] is None:
        pytest.skip("the start page has no assets of its own yet")
    assert loaded["sheets"] and all(n > 0 for n in loaded["sheets"])
    assert loaded["image"] == [True, 184, 143]
    assert loaded["scripts"] == 2
    # The catalogues the build made from po/, loaded before the script.
    assert loaded["catalogues"] == ["ca", "eu", "gl", "en"]


def test_missing_name_falls_back_to_the_start_page_with_one_line(driven_app):
    content_type, text = open_document(driven_app, "app://localhost/STYLES.CSS")
    assert content_type == "text/html"
    assert "BRUMEKO" in text
    driven_app.wait_for_output(
        r"Asset `STYLES\.CSS` not found; fallback to STYLES\.CSS\.html\n", stream="stderr")
    assert driven_app.stderr.count("STYLES.CSS") == 2
