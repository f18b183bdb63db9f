//! Debug drawings: text and marks the bot sends with its orders, shown by the
//! viewer as a layer of the bot's own. They never change the game.

use crate::game::Cell;
use crate::json::quote;

#[derive(Default)]
pub struct Debug {
    text: Vec<String>,
    marks: Vec<String>,
}

fn at(cell: Cell) -> String {
    format!("[{},{}]", cell.0, cell.1)
}

impl Debug {
    /// Text for a cell (shown in the viewer's hover line).
    pub fn text(&mut self, cell: Cell, text: &str) {
        self.text
            .push(format!("[{},{},{}]", cell.0, cell.1, quote(text)));
    }

    /// Highlights a cell.
    pub fn cell(&mut self, cell: Cell) {
        self.marks
            .push(format!("{{\"kind\":\"cell\",\"at\":{}}}", at(cell)));
    }

    /// A line between two cells.
    pub fn line(&mut self, from: Cell, to: Cell) {
        self.marks.push(format!(
            "{{\"kind\":\"line\",\"from\":{},\"to\":{}}}",
            at(from),
            at(to)
        ));
    }

    /// A label written on the map at a cell.
    pub fn label(&mut self, cell: Cell, text: &str) {
        self.marks.push(format!(
            "{{\"kind\":\"label\",\"at\":{},\"text\":{}}}",
            at(cell),
            quote(text)
        ));
    }

    pub fn is_empty(&self) -> bool {
        self.text.is_empty() && self.marks.is_empty()
    }

    /// The `debug` object of an answer.
    pub fn to_json(&self) -> String {
        format!(
            "{{\"text\":[{}],\"marks\":[{}]}}",
            self.text.join(","),
            self.marks.join(",")
        )
    }
}
